/*
 * Shapes journal records into the texts and dot colours of a job row, and runs the tab's listings
 * and actions away from the UI thread. JobsTab copies the functions of its JobsSource into
 * OffThread, which calls them on a detached thread and posts the answer to the UiQueue; the tab's
 * fields change only on the UI thread, so they need no lock. listing_ and acting_ each admit one
 * run at a time, and stale_ makes the next Shown list again whatever the period says.
 */
#include "gui/jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/json.h"
#include "dispatch/dispatch.h"
#include "gui/testpage.h"

namespace gui {

namespace {

// The outcome's error, or its result as text: a string as it is, anything
// else in its JSON form.
base::Result<std::string> TextOf(const hub::Outcome& out) {
  // The error is looked at first, so an outcome that carries both an error and a result counts as
  // failed. One with neither is a success with empty text.
  if (out.error) return base::Fail(*out.error);
  if (!out.result) return std::string();
  if (out.result->is_string()) return out.result->as_string();
  return base::json::Encode(*out.result);
}

// Runs command through dispatch as the server and the broker run it: a
// job that prints waits for its printer's turn behind the jobs already
// there. Blocks until it has run (or was dropped: then the outcome fails
// with the reason).
hub::Outcome AwaitCommand(hub::Hub& h, const std::string& command, hub::Params params,
                          std::string payload = "") {
  dispatch::Call call;
  call.command = command;
  call.input = dispatch::CommandInput{std::move(params), std::move(payload), {}};
  return dispatch::Await(h, std::move(call)).outcome;
}
// The outcome of a print the window started, with its job's id when the
// command answered one.
base::Result<PrintedJob> PrintedOf(const hub::Outcome& out) {
  auto text = TextOf(out);
  if (!text) return base::Fail(text.error());
  PrintedJob p{std::nullopt, std::move(*text)};
  // The job's answer is a record {"id": N, "state": "..."}.
  if (out.job && out.job->is_record()) {
    // A record without an integer "id" leaves p.id unset, and the print still counts as a success:
    // {"id": 9, "state": "sent"} gives 9, no record gives nullopt.
    for (const auto& [key, v] : out.job->as_record()) {
      if (key == "id" && v.is_int()) p.id = v.as_int();
    }
  }
  return p;
}

// A clock or calendar field of the broken-down time, two digits.
std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

JobsSource HubJobsSource(hub::Hub& h, const jobs::Journal& journal) {
  JobsSource s;
  s.list = [&journal](const JobsQuery& q) -> base::Result<std::vector<jobs::Job>> {
    jobs::Query query;
    query.printer = q.printer;
    return journal.List(query);
  };
  // The new job waits for its printer's turn behind the jobs already
  // there; a key of the window's own makes the answer name it.
  s.reprint = [&h](std::int64_t id) {
    return PrintedOf(
        AwaitCommand(h, "reprint", {{"id", id}, {"job_key", WindowJobKey("reprint")}}));
  };
  // Goes to Process directly and not through AwaitCommand, so a cancel does not take a turn among
  // the prints. The command's result is dropped; only its error matters.
  s.cancel = [&h](std::int64_t id) -> base::Status {
    hub::Outcome out = h.Process("cancel_job", {{"id", id}}, "");
    if (out.error) return base::Fail(*out.error);
    return base::Ok();
  };
  s.write_error = [&journal] { return journal.WriteError(); };
  return s;
}

std::string WindowJobKey(const char* what) {
  // Atomic because reprints and test prints may ask for keys on different threads. The count keeps
  // keys of one process apart even when the clock gives the same time twice; the time keeps them
  // apart from those of an earlier run, whose count also began at 1.
  static std::atomic<std::uint64_t> count{0};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return std::string("window-") + what + "-" + std::to_string(ns) + "-" + std::to_string(++count);
}

std::function<base::Result<PrintedJob>(const std::string& name)> HubTestPrint(
    hub::Hub& h, config::Store& store) {
  // The active printers are read at each call, not when the function is made, so a changed type or
  // a removed printer counts from the next test print. Every failure up to TestPage returns before
  // anything is dispatched.
  return [&h, &store](const std::string& name) -> base::Result<PrintedJob> {
    const auto active = store.GetActivePrinters();
    if (!active) return base::Fail("the settings cannot be read");
    auto it = active->find(name);
    if (it == active->end()) return base::Fail("\"" + name + "\" is not an active printer");
    const std::string stamp = base::RFC3339(std::chrono::system_clock::now());
    auto call = TestPage(name, it->second.Type, stamp);
    if (!call) return base::Fail(call.error());
    call->params["job_key"] = WindowJobKey("test");
    return PrintedOf(AwaitCommand(h, "print", std::move(call->params), std::move(call->payload)));
  };
}

DotColour ColourOf(jobs::State s) {
  // There is no default label, so a compiler that warns about unhandled enum values can point out
  // a new state; until it has a case it shows grey.
  switch (s) {
    case jobs::State::kPrinted:
    case jobs::State::kSent: return DotColour::kGreen;
    case jobs::State::kQueued:
    case jobs::State::kSending: return DotColour::kAmber;
    case jobs::State::kFailed: return DotColour::kRed;
    case jobs::State::kUnknown: break;
  }
  return DotColour::kGrey;
}

std::string TooltipOf(const jobs::Job& j) {
  std::string text(jobs::StateName(j.state));
  if (!j.reason.empty()) text += ": " + j.reason;
  return text;
}

std::string SizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  char buf[32];
  // 1048524 bytes are 1023.949 KB and show as "1023.9 KB"; one byte more passes 1023.95 and shows
  // as "1.0 MB". MB is the largest unit, and even the largest uint64_t, "17592186044416.0 MB",
  // fits in buf.
  const double kb = static_cast<double>(bytes) / 1024;
  if (kb < 1023.95) {  // what would round to "1024.0 KB" shows as MB
    std::snprintf(buf, sizeof buf, "%.1f KB", kb);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", kb / 1024);
  }
  return buf;
}

std::string TimeText(jobs::Time t, std::chrono::system_clock::time_point now) {
  const std::tm at = base::LocalTime(t);
  const std::tm today = base::LocalTime(now);
  const std::string clock = Two(at.tm_hour) + ":" + Two(at.tm_min);
  // The day of the year alone is not enough: 16 December is tm_yday 349 in both 2025 and 2026, so
  // a job a year old would pass for today's.
  if (at.tm_year == today.tm_year && at.tm_yday == today.tm_yday) {
    return clock + ":" + Two(at.tm_sec);
  }
  // tm_year counts from 1900 and tm_mon from 0: 126 and 11 become "2026-12".
  return std::to_string(at.tm_year + 1900) + "-" + Two(at.tm_mon + 1) + "-" + Two(at.tm_mday) +
         " " + clock;
}

std::string PrinterText(const jobs::Job& j) {
  // A job that named no printer shows the resolved one alone, without brackets: "" resolved to
  // "Front" gives "Front".
  if (j.printer.empty()) {
    return j.resolved_printer.empty() ? "(default printer)" : j.resolved_printer;
  }
  if (j.resolved_printer.empty() || j.resolved_printer == j.printer) return j.printer;
  return j.printer + " (" + j.resolved_printer + ")";
}

JobsTab::JobsTab(UiQueue& queue, JobsSource source, std::chrono::steady_clock::duration period)
    : queue_(queue), source_(std::move(source)), period_(period) {}

// Work under way is not stopped; its thread shares ownership of the flag and finds it set when the
// answer is drained. A plain bool is enough as long as the tab is destroyed on the UI thread,
// where the flag is also read.
JobsTab::~JobsTab() { shared_->abandoned = true; }

template <typename T>
void JobsTab::OffThread(std::function<T()> work, std::function<void(T&)> done) {
  // The thread gets copies and a pointer to the queue, never the tab itself; done may hold the
  // tab's this, so it must not be called before abandoned is checked. work must not throw, since
  // an exception leaving a thread's function ends the process.
  std::thread([s = shared_, q = &queue_, work = std::move(work), done = std::move(done)] {
    T answer = work();
    q->Post([s, done, answer = std::move(answer)]() mutable {
      if (!s->abandoned) done(answer);
    });
  }).detach();
}

void JobsTab::Shown(std::chrono::steady_clock::time_point now) {
  // With a period of 1 s and a listing started at t0, t0 + 999 ms returns here and t0 + 1 s goes
  // on. stale_ overrides only the period, not a listing under way or a tab not yet enabled.
  if (!enabled_ || listing_ || (!stale_ && last_ && now - *last_ < period_)) return;
  listing_ = true;
  // Cleared at the start and not with the answer, so that a filter change or a finished action
  // during the listing sets it again and is not lost.
  stale_ = false;
  last_ = now;
  ++listings_;
  JobsQuery query{filter_};
  using Listed = base::Result<std::vector<jobs::Job>>;
  OffThread<Listed>(
      [list = source_.list, query]() -> Listed {
        if (!list) return base::Fail("job history is not available");
        return list(query);
      },
      [this, query](Listed& answer) {
        // Comes before the filter check: a dropped answer must also end the listing, or no other
        // could ever start.
        listing_ = false;
        // An answer for a filter no longer chosen is not shown; the next
        // frame asks again.
        if (query.printer != filter_) return;
        // A failure counts as an answer too. It leaves jobs_ as it was, so the last good list
        // stays on show beside the error.
        listed_ = true;
        if (!answer) {
          list_error_ = answer.error().text();
          return;
        }
        list_error_.clear();
        jobs_ = std::move(*answer);
        for (const jobs::Job& j : jobs_) {
          for (const std::string* name : {&j.printer, &j.resolved_printer}) {
            // Inserting at the lower bound keeps seen_ sorted and free of duplicates. Names are
            // never removed, so narrowing the list to one printer does not take the others out of
            // the filter.
            auto at = std::lower_bound(seen_.begin(), seen_.end(), *name);
            if (!name->empty() && (at == seen_.end() || *at != *name)) seen_.insert(at, *name);
          }
        }
      });
}

std::vector<std::string> JobsTab::FilterOptions() const {
  std::vector<std::string> options{kAllPrinters};
  options.insert(options.end(), seen_.begin(), seen_.end());
  return options;
}

void JobsTab::SetFilter(const std::string& option) {
  std::string printer = option == kAllPrinters ? "" : option;
  // Picking the current option again must not cause a listing.
  if (printer == filter_) return;
  filter_ = std::move(printer);
  stale_ = true;
}

// The pointer goes into jobs_ and is good only until the next successful listing replaces it.
// selected_ itself is kept when its job is missing, so the selection returns if a later listing
// holds the job again.
const jobs::Job* JobsTab::Selected() const {
  if (!selected_) return nullptr;
  auto it = std::find_if(jobs_.begin(), jobs_.end(),
                         [this](const jobs::Job& j) { return j.id == *selected_; });
  return it != jobs_.end() ? &*it : nullptr;
}

bool JobsTab::CanReprint() const { return !acting_ && Selected(); }

bool JobsTab::CanCancel() const {
  const jobs::Job* j = Selected();
  return !acting_ && j && j->state == jobs::State::kSent && j->spooler_job_id;
}

void JobsTab::Reprint() {
  if (!CanReprint()) return;
  const std::int64_t id = selected_.value();
  const std::string job = "job " + std::to_string(id);
  // The source's function and the id are copied for the worker, which may outlive the tab. The
  // temporary string behind c_str() lasts until Act returns, and Act copies it.
  Act(("Reprinting " + job + "\u2026").c_str(), [reprint = source_.reprint, id, job] {
    base::Result<PrintedJob> r = reprint ? reprint(id) : base::Fail("job history is not available");
    if (!r) return std::pair{false, "Reprint of " + job + " failed: " + r.error().text()};
    // The new job by its id as the list shows it.
    const std::string as = r->id ? " as job " + std::to_string(*r->id) : "";
    return std::pair{true, "Job " + std::to_string(id) + " printed again" + as + ": " + r->output};
  });
}

void JobsTab::Cancel() {
  if (!CanCancel()) return;
  const std::int64_t id = selected_.value();
  const std::string job = "job " + std::to_string(id);
  Act(("Cancelling " + job + "\u2026").c_str(), [cancel = source_.cancel, id, job] {
    base::Status r = cancel ? cancel(id) : base::Fail("job history is not available");
    if (!r) return std::pair{false, "Cancel of " + job + " failed: " + r.error().text()};
    return std::pair{true, "Job " + std::to_string(id) + " cancelled"};
  });
}

void JobsTab::Act(const char* doing, std::function<std::pair<bool, std::string>()> work) {
  // Set before the thread starts, so CanReprint and CanCancel refuse a second action as soon as
  // this one is accepted.
  acting_ = true;
  outcome_ = doing;
  outcome_failed_ = false;
  using Done = std::pair<bool, std::string>;
  OffThread<Done>(std::move(work), [this](Done& done) {
    acting_ = false;
    outcome_failed_ = !done.first;
    outcome_ = std::move(done.second);
    // The action changed the journal: the next frame lists again.
    stale_ = true;
  });
}

}  // namespace gui
