#include "gui/controller.h"

#include <condition_variable>
#include <mutex>

namespace gui {

namespace {

// Sleeps for d unless a stop is requested first; false when stopped.
// A discovery that finds nothing when none is given.
PrinterQuery::Discover OrNone(const PrinterQuery::Discover& d) {
  if (d) return d;
  return [] { return commands::NameList(); };
}

}  // namespace

Controller::Controller(hub::Hub& hub, config::Store& s, std::string host, std::int64_t port,
                       UiQueue& q, std::function<void(hub::Hub&)> registerAll,
                       std::function<void()> closeWindow, PrinterQuery::Discover discover,
                       std::chrono::milliseconds queryLimit, StatusDots::Probe statusProbe,
                       JobsSource jobsSource,
                       std::function<base::Result<PrintedJob>(const std::string&)> testPrint)
    : h(hub),
      store(s),
      queue(q),
      server(hub, s, std::move(host), port),
      printerQuery(q, OrNone(discover), queryLimit),
      aliasQuery(q, OrNone(discover), queryLimit),
      printers(s, dialogs, printerQuery, q, PrinterActions{std::move(testPrint), statusProbe}),
      statusDots(q, std::move(statusProbe)),
      aliases(
          s, dialogs, [this] { return printers.systemPrinters; }, &aliasQuery),
      settings(server, hub, s, dialogs),
      fleet(s, dialogs),
      jobs(q, jobsSource),
      register_all_(std::move(registerAll)),
      close_window_(std::move(closeWindow)),
      journal_error_(std::move(jobsSource.write_error)) {
  settings.credentialsSaved = [this] { fleet.Reconnect(); };
}

Controller::~Controller() {
  {
    std::lock_guard lock(tasks_mu_);
    tasks_stopping_ = true;
  }
  tasks_cv_.notify_all();
  if (startup_task_.joinable()) startup_task_.join();
  if (stats_task_.joinable()) stats_task_.join();
  if (store_task_.joinable()) store_task_.join();
}

// The tasks are stopped through a flag of our own under a lock rather than
// a stop token: with GCC 12's MinGW library a stop_callback (and so a
// condition_variable_any waiting on a stop token) can miss its wake-up and
// keep the closing window waiting for the whole sleep.
bool Controller::SleepFor(std::chrono::milliseconds d) {
  std::unique_lock lock(tasks_mu_);
  return !tasks_cv_.wait_for(lock, d, [this] { return tasks_stopping_; });
}

std::shared_ptr<LogHandler> Controller::MakeLogHandler() {
  // The handler may outlive the controller (a thread that logged just before
  // the sink was replaced); it posts to the queue, which outlives both in
  // Run. The task captures no controller state but the view.
  LogView* view = &logs;
  UiQueue* q = &queue;
  return NewLogHandler(
      [view, q](const std::string& line) { q->Post([view, line] { view->Append(line); }); });
}

void Controller::StartTasks(Timing timing) {
  // The count of handled commands, refreshed every period. Only a changed
  // text is posted: an unchanged one would wake the window for nothing.
  stats_task_ = std::thread([this, timing] {
    std::int64_t shown = 0;
    broker::Status fleet_shown;
    std::string journal_shown;
    while (SleepFor(timing.statsPeriod)) {
      if (broker::Status now = fleet.Current(); now != fleet_shown) {
        fleet_shown = now;
        queue.Post([this, now] { fleet.Show(now); });
      }
      if (journal_error_) {
        if (std::string now = journal_error_().value_or(""); now != journal_shown) {
          journal_shown = now;
          queue.Post([this, now] { journalError = now; });
        }
      }
      std::int64_t total = h.GetStats().Total;
      if (total == shown) continue;
      shown = total;
      queue.Post([this, total] { statsText = std::to_string(total) + " commands"; });
    }
  });

  // The store knows when its file changed: one look at the file's stamp
  // per period. A change is read once, to see which tabs it touches; the
  // window is woken only when a tab shown would show it.
  // The file as the tabs were filled from, taken here: a change made from
  // now on is one the watch sees.
  std::uint64_t seen = store.Revision();
  config::ConfigData last = store.Read().value_or(config::ConfigData{});
  store_task_ = std::thread([this, timing, seen, last = std::move(last)]() mutable {
    while (SleepFor(timing.storePeriod)) {
      const std::uint64_t now = store.Revision();
      if (now == seen) continue;
      seen = now;
      config::ConfigData cfg = store.Read().value_or(config::ConfigData{});
      const bool printers_changed = cfg.ActivePrinters != last.ActivePrinters ||
                                    cfg.SocketPrinters != last.SocketPrinters ||
                                    cfg.SMBPrinters != last.SMBPrinters;
      const bool aliases_changed = cfg.PrinterAliases != last.PrinterAliases;
      last = std::move(cfg);
      if (!printers_changed && !aliases_changed) continue;
      store_stale_ = true;
      // The aliases tab offers the printers' names as well.
      const bool visible = (printers_changed && (printers_shown_ || aliases_shown_)) ||
                           (aliases_changed && aliases_shown_);
      if (visible) queue.Post([] {});  // a frame follows, which applies it
    }
  });

  startup_task_ = std::thread([this, timing] {
    if (!SleepFor(timing.startupDelay)) return;
    config::Credentials c = store.GetCredentials();
    bool complete = !c.CompanySlug.empty() && !c.HubID.empty() && !c.HubToken.empty();
    if (complete) {
      queue.Post([this, c] { TakeIdentityAndStart(c.CompanySlug, c.HubID); });
    } else {
      queue.Post([this] { OnCredentialsChecked(); });
    }
  });
}

void Controller::FillLists() {
  // The alias printer choice is read when the window is built, which ends
  // with the first answer of the printer query; later answers reach it only
  // through a successful Add.
  printers.onSystemPrinters = [this] {
    aliases.ResetOptions();
    printers.onSystemPrinters = nullptr;
  };
  printers.RefreshPrinters();
  aliases.RefreshAliases();
  aliases.ResetOptions();
}

void Controller::StoreChanged() {
  // While the printer query runs, its answer rebuilds the rows anyway.
  if (!printers.Querying()) printers.Follow();
  aliases.RefreshAliases();
  aliases.ResetOptions();
}

void Controller::FrameBegins() {
  if (store_stale_.exchange(false)) StoreChanged();
}

void Controller::Shown(bool printers, bool aliases) {
  printers_shown_ = printers;
  aliases_shown_ = aliases;
}

void Controller::OnCredentialsChecked() {
  EnsureCredentials(dialogs, store, [this](bool ok) {
    if (!ok) {
      close_window_();
      return;
    }
    TakeIdentityAndStart(store.GetCompanySlug(), store.GetHubID());
  });
}

void Controller::TakeIdentityAndStart(const std::string& slug, const std::string& hubID) {
  h.SetIdentity(slug, hubID);
  // The hub's registry is read without a lock while requests are served, so
  // registering again is safe only while no server of this window has ever
  // run (a stopped server's commands may still be running). The entry point
  // registered the same set before the window opened, so skipping loses
  // nothing.
  if (!server.EverStarted()) register_all_(h);
  jobs.Enable();
  server.StartServer();
  settings.UpdateBtnState();
}

}  // namespace gui
