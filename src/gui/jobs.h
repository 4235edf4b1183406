// The Jobs tab as plain state and actions: the recent print jobs of the
// journal, newest first, narrowed to one printer when the filter says so,
// with Reprint and Cancel on the selected job. The jobs are asked for only
// while the tab is shown, at most once per period; the drawing code
// (jobs_view.cpp) calls Shown for each frame that shows the tab.
//
// Threads: every member runs on the UI thread. Listings and actions run on
// detached threads of their own (a print cannot be interrupted), at most
// one listing and one action at a time, and post their answers to the
// UiQueue, which lives for the whole process; answers that arrive after
// the tab has gone are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "gui/statusdots.h"
#include "gui/uiqueue.h"
#include "hub/hub.h"
#include "jobs/job.h"
#include "jobs/journal.h"

namespace gui {

inline constexpr std::chrono::seconds kJobsPeriod{1};

// What the tab asks for: the jobs of one printer (matched as asked or as
// resolved), or of all when printer is empty.
struct JobsQuery {
  std::string printer;
  friend bool operator==(const JobsQuery&, const JobsQuery&) = default;
};

// A print the window started: the journal's id of its new job (when the
// command answered one) and the command's output.
struct PrintedJob {
  std::optional<std::int64_t> id;
  std::string output;
  friend bool operator==(const PrintedJob&, const PrintedJob&) = default;
};

// Where the tab's jobs come from and where its actions go. Each member
// runs off the UI thread, may block (reprint prints), and must not touch
// UI state. An unset member counts as failing.
struct JobsSource {
  // The recent jobs, newest first.
  std::function<base::Result<std::vector<jobs::Job>>(const JobsQuery&)> list;
  // Prints a job's kept payload again as a new job.
  std::function<base::Result<PrintedJob>(std::int64_t id)> reprint;
  // Takes a job off its spooler's queue.
  std::function<base::Status(std::int64_t id)> cancel;
  // Why the journal takes no records ("the job journal cannot be written:
  // ..."), for the status row; nullopt while it does.
  std::function<std::optional<std::string>()> write_error;
};

// The source of the window: the list read from journal itself (the tab
// asks once a second while shown, which must neither fill the log nor
// count as commands), reprint and cancel_job run through the hub's Process,
// so that the operator's actions are logged and counted as every command
// is. A reprint carries a job key of the window's own (WindowJobKey), so
// that the command answers the new job's id. h and journal must outlive
// every call.
JobsSource HubJobsSource(hub::Hub& h, const jobs::Journal& journal);

// A printer row's "Test print" through the hub: the test page (TestPage)
// for name's stored type, run by the print command in its printer's turn,
// as a reprint runs. h and store must outlive every call.
std::function<base::Result<PrintedJob>(const std::string& name)> HubTestPrint(hub::Hub& h,
                                                                              config::Store& store);
// A job key no other job has: "window-<what>-<time>-<count>".
std::string WindowJobKey(const char* what);

// The filter's first option, which lists every printer's jobs.
inline constexpr const char* kAllPrinters = "All printers";

// Green printed or sent, amber queued or sending, red failed, grey unknown.
DotColour ColourOf(jobs::State s);
// A job row's tooltip: the state, and the reason when there is one.
std::string TooltipOf(const jobs::Job& j);
// The size as shown: "512 B" below a KB, else KB or MB (of 1024) with one
// decimal: "2.0 KB", "1.5 MB".
std::string SizeText(std::uint64_t bytes);
// When the job was accepted, in local time: "14:03:07" on the day of now,
// "2026-12-15 14:03" on another.
std::string TimeText(jobs::Time t, std::chrono::system_clock::time_point now);
// The printer as asked, with the printer it resolved to when that differs:
// "POS (Kitchen)"; "(default printer)" for a job that named none.
std::string PrinterText(const jobs::Job& j);

class JobsTab {
 public:
  JobsTab(UiQueue& queue, JobsSource source,
          std::chrono::steady_clock::duration period = kJobsPeriod);
  ~JobsTab();
  JobsTab(const JobsTab&) = delete;
  JobsTab& operator=(const JobsTab&) = delete;

  // Until then the tab asks for nothing: the window calls it once the
  // command set is registered (the hub's registry must not change while a
  // command is dispatched).
  void Enable() { enabled_ = true; }

  // Called for each frame that shows the tab: starts a listing when none
  // runs and the last one started at least a period before now (or never,
  // or the filter or an action has made it stale since).
  void Shown(std::chrono::steady_clock::time_point now);

  // The jobs of the last listing, newest first.
  const std::vector<jobs::Job>& Jobs() const { return jobs_; }
  // Why the last listing failed; "" when it answered.
  const std::string& ListError() const { return list_error_; }
  // A listing has answered since the tab was made.
  bool Listed() const { return listed_; }
  // A listing is under way.
  bool Listing() const { return listing_; }

  // The filter: kAllPrinters, then every printer seen in any listing (as
  // asked and as resolved), sorted.
  std::vector<std::string> FilterOptions() const;
  // The filter as shown: kAllPrinters or a printer.
  std::string Filter() const { return filter_.empty() ? kAllPrinters : filter_; }
  // Picks an option of FilterOptions; the list is asked for again at the
  // next frame.
  void SetFilter(const std::string& option);

  void Select(std::int64_t id) { selected_ = id; }
  // The selected job if the last listing holds it, else nullptr.
  const jobs::Job* Selected() const;
  // A job is selected and no action runs.
  bool CanReprint() const;
  // ... and the selected job waits in a spooler's queue: it was sent there
  // and has a spooler job id (what cancel_job can take back; a job on its
  // way, or gone straight to a printer, cannot be).
  bool CanCancel() const;
  void Reprint();
  void Cancel();
  // An action is running.
  bool Acting() const { return acting_; }
  // The last action's outcome ("" before the first), and whether it failed.
  const std::string& Outcome() const { return outcome_; }
  bool OutcomeFailed() const { return outcome_failed_; }

  // Listings started so far (for tests).
  std::uint64_t Listings() const { return listings_; }

 private:
  struct Shared {
    bool abandoned = false;  // UI thread only
  };
  // Runs work on a thread of its own and then done on the UI thread, unless
  // the tab has gone by then.
  template <typename T>
  void OffThread(std::function<T()> work, std::function<void(T&)> done);
  void Act(const char* doing, std::function<std::pair<bool, std::string>()> work);

  UiQueue& queue_;
  JobsSource source_;
  std::chrono::steady_clock::duration period_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool enabled_ = false;
  bool listing_ = false;
  bool stale_ = true;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::uint64_t listings_ = 0;
  bool listed_ = false;
  std::vector<jobs::Job> jobs_;
  std::string list_error_;
  std::vector<std::string> seen_;  // sorted, each once
  std::string filter_;             // "": all printers
  std::optional<std::int64_t> selected_;
  bool acting_ = false;
  std::string outcome_;
  bool outcome_failed_ = false;
};

}  // namespace gui
