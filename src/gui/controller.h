// Everything the window shows and does, without the window: server control,
// the Printers, Aliases, Settings and Jobs tabs, dialogs, log view, the count text
// and the two background tasks. The drawing code (frame.h and the pages'
// *_view.cpp) only shows this state and calls its actions; tests drive it
// directly, acting as the UI thread by draining the queue.
//
// Threads: the stats task, the store's watch and the start-up task run in
// the background and post their changes to the UiQueue; everything else
// runs on the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/config.h"
#include "gui/aliases.h"
#include "gui/dialogs.h"
#include "gui/fleet.h"
#include "gui/jobs.h"
#include "gui/loghandler.h"
#include "gui/printerquery.h"
#include "gui/printers.h"
#include "gui/servercontrol.h"
#include "gui/settings.h"
#include "gui/statusdots.h"
#include "gui/uiqueue.h"
#include "hub/hub.h"

namespace gui {

struct Timing {
  std::chrono::milliseconds startupDelay{300};
  std::chrono::milliseconds statsPeriod{1000};
  // How often the store is asked whether its file changed (a look at the
  // file's stamp; the tabs are rebuilt only when it did).
  std::chrono::milliseconds storePeriod{500};
};

class Controller {
 public:
  // registerAll registers the command set on the hub (commands::RegisterAll
  // with the window's store); closeWindow asks the window to close; discover
  // lists the system's printers (commands::DiscoverPrinters), given at most
  // queryLimit before the tabs go on without them; statusProbe asks one
  // printer for its status dot (without it the dots stay grey); jobsSource
  // serves the Jobs tab, which lists nothing until the command set has been
  // registered at start-up; testPrint serves the printer rows' "Test
  // print" (HubTestPrint), statusProbe their "Check status" as well.
  Controller(hub::Hub& h, config::Store& store, std::string host, std::int64_t port, UiQueue& queue,
             std::function<void(hub::Hub&)> registerAll, std::function<void()> closeWindow,
             PrinterQuery::Discover discover = {},
             std::chrono::milliseconds queryLimit = kPrinterQueryLimit,
             StatusDots::Probe statusProbe = {}, JobsSource jobsSource = {},
             std::function<base::Result<PrintedJob>(const std::string&)> testPrint = {});
  // Stops the background tasks, then the server.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // A log handler whose lines are appended to logs on the UI thread.
  std::shared_ptr<LogHandler> MakeLogHandler();

  // Starts the stats task, the store's watch and the start-up task.
  void StartTasks(Timing timing = {});
  // The store's file changed (a command, the broker, another program): the
  // Printers tab follows it, keeping unsaved edits, and the Aliases tab and
  // its printer choice are read again. UI thread.
  void StoreChanged();
  // Called as each frame begins: applies a change of the store that the
  // watch has seen (StoreChanged). The watch wakes the window only for a
  // change that the tabs shown would show; any other waits for the next
  // frame drawn for whatever reason, so an idle window draws nothing for
  // it. UI thread.
  void FrameBegins();
  // Which tabs the last frame showed, for the watch. UI thread.
  void Shown(bool printers, bool aliases);
  // Fills the printers and aliases lists once, as the window is built. The
  // printers list and the alias printer choice complete when the printer
  // query answers.
  void FillLists();

  hub::Hub& h;
  config::Store& store;
  UiQueue& queue;
  ServerControl server;
  Dialogs dialogs;
  PrinterQuery printerQuery;
  // The alias edit dialog's own query, so that it never replaces a
  // Printers-tab refresh still waiting for its answer.
  PrinterQuery aliasQuery;
  PrintersTab printers;
  StatusDots statusDots;
  AliasesTab aliases;
  SettingsTab settings;
  // The fleet connection's status and settings; the stats task refreshes
  // its status.
  FleetPanel fleet;
  LogView logs;
  JobsTab jobs;
  std::string statsText = "0 commands";
  // Why keyed prints are refused: the job journal's write error, which the
  // status row shows; empty while the journal takes records. The stats task
  // refreshes it.
  std::string journalError;

 private:
  // The start-up task's continuation on the UI thread when the credentials
  // are incomplete: asks for them, then starts (or closes the window).
  void OnCredentialsChecked();
  // Identity from the store, the command set again, then the start.
  void TakeIdentityAndStart(const std::string& slug, const std::string& hubID);

  std::function<void(hub::Hub&)> register_all_;
  std::function<void()> close_window_;
  std::function<std::optional<std::string>()> journal_error_;  // the jobs source's write_error
  // Sleeps d, or less when the tasks are stopping: false then.
  bool SleepFor(std::chrono::milliseconds d);

  std::mutex tasks_mu_;
  std::condition_variable tasks_cv_;
  bool tasks_stopping_ = false;  // guarded by tasks_mu_
  std::thread stats_task_;
  std::thread store_task_;
  // Set by the store's watch, taken by FrameBegins.
  std::atomic<bool> store_stale_{false};
  std::atomic<bool> printers_shown_{false}, aliases_shown_{false};
  std::thread startup_task_;
};

}  // namespace gui
