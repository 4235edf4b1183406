// What the system's spooler knows about a queue and about one job on it:
// the queue's state and reasons in the words of printers/status.h, and a
// job's progress, which FollowJob watches until the job is done, cannot go
// on, or the time runs out.
//
// The spooler is reached through SpoolerProbe (CUPS's IPP operations on
// Linux and macOS, GetPrinterW and GetJobW on Windows). The translation of
// each spooler's own values into the shared words is portable, so both are
// tested on every platform with values recorded from the real spoolers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "printers/job_trace.h"
#include "printers/spooler.h"
#include "printers/status.h"

namespace printers {

// A queue's condition: state, reasons and detail as in PrinterStatus.
struct QueueStatus {
  std::string state = kStateUnknown;
  std::vector<std::string> reasons;
  std::string detail;
  bool accepting = true;
  std::int64_t jobs = 0;
};

// A job's progress. reason: what the spooler says about the job, when the
// job ended without printing.
struct JobStatus {
  enum class Phase { kWaiting, kCompleted, kCancelled, kAborted };
  Phase phase = Phase::kWaiting;
  std::string reason;
};

// The spooler's view. Calls may come from any thread at once.
class SpoolerProbe {
 public:
  virtual ~SpoolerProbe() = default;
  // The queue named so; the spooler's error when it has none or cannot be
  // asked.
  virtual base::Result<QueueStatus> Queue(const std::string& name) = 0;
  // Job id on queue. A job the spooler no longer knows has been completed
  // (the Windows spooler forgets printed jobs).
  virtual base::Result<JobStatus> Job(const std::string& queue, std::uint32_t id) = 0;
};

// The spooler of this platform; lives for the whole process.
SpoolerProbe& PlatformSpoolerProbe();

// Fills status (its route is "spooler") from the queue: state, reasons,
// detail, accepting and jobs; "unknown" with the spooler's error as detail
// when it cannot tell.
void ProbeSpoolerQueue(SpoolerProbe& probe, const std::string& queue, PrinterStatus& status);

// CUPS: printer-state (3 idle, 4 processing, 5 stopped), the keywords of
// printer-state-reasons, printer-is-accepting-jobs and queued-job-count.
// Each keyword counts without its "-error", "-warning" or "-report"
// suffix; "none" is no reason. An "-error" reason that keeps the printer
// from printing (media empty, door open, jam) and "offline" make it
// stopped and offline. detail holds the keywords as sent, comma-separated.
QueueStatus FromCupsPrinter(int printerState, const std::vector<std::string>& reasons,
                            bool accepting, std::int64_t queued);
// CUPS: job-state (3 pending, 4 held, 5 processing, 6 stopped, 7 canceled,
// 8 aborted, 9 completed) and job-state-reasons.
JobStatus FromCupsJob(int jobState, const std::vector<std::string>& reasons);

// Windows: PRINTER_INFO_2's Status bits, its Attributes (a printer set to
// work off line is offline) and cJobs. detail names the Status bits set,
// e.g. "paper out, offline".
QueueStatus FromPrinterInfo2(std::uint32_t status, std::uint32_t attributes, std::uint32_t jobs);
// Windows: JOB_INFO_1's Status bits.
JobStatus FromJobInfo1(std::uint32_t status);

// How FollowJob waits between two looks; tests pass one that returns at
// once and counts.
using Pause = std::function<void(std::chrono::milliseconds)>;

// The pause of real use: the calling thread sleeps.
void SleepPause(std::chrono::milliseconds d);

// Follows job id on queue for at most wait (measured in looks: one look
// every interval), starting with a look at once. Answers:
//  - "Sent" once the job is completed;
//  - the error "print job <id> <state>: <reason>" when it was cancelled or
//    aborted ("canceled" and "aborted" as CUPS names the states);
//  - the error "print job <id> not printed: printer <state>: <reasons>"
//    when the job still waits and its queue is stopped or offline;
//  - "Sent (still queued after N s)" when the time ran out.
// A look that fails leaves the job as it was; the next look tries again.
base::Result<std::string> FollowJob(
    SpoolerProbe& probe, const std::string& queue, std::uint32_t id, std::chrono::seconds wait,
    const Pause& pause, std::chrono::milliseconds interval = std::chrono::milliseconds(500));

// SystemPrintRaw, then, when the spooler took the job, FollowJob for at
// most wait. trace, when given, learns the job's id, and whether it was
// seen completed.
base::Result<std::string> SystemPrintRawAndFollow(Spooler& spooler, SpoolerProbe& probe,
                                                  std::string_view printer, std::string_view data,
                                                  std::chrono::seconds wait, const Pause& pause,
                                                  JobTrace* trace = nullptr);

}  // namespace printers
