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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "printers/job_trace.h"
#include "printers/spooler.h"
#include "printers/status.h"

namespace printers {

// A queue's condition: state, reasons and detail as in PrinterStatus.
// device: where the spooler sends the queue's jobs (CUPS's device URI, the
// Windows port as a URI where it is a TCP/IP port, else the port's name);
// empty when the spooler does not say.
struct QueueStatus {
  std::string state = kStateUnknown;
  std::vector<std::string> reasons;
  std::string detail;
  bool accepting = true;
  std::int64_t jobs = 0;
  std::string device;
};

// A job's progress. reason: what the spooler says about the job, when the
// job ended without printing. known: false for a job the spooler no longer
// knows (the Windows spooler forgets printed jobs), which counts as
// completed.
struct JobStatus {
  enum class Phase { kWaiting, kCompleted, kCancelled, kAborted };
  Phase phase = Phase::kWaiting;
  std::string reason;
  bool known = true;
};

// The connect time-out of a check of a queue's device: the one of a
// socket printer's status.
inline constexpr std::chrono::milliseconds kDeviceConnectTimeout = kStatusConnectTimeout;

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
  // Whether the device at address ("host:port", "[v6]:port") answers: a
  // TCP connect within kDeviceConnectTimeout, closed at once without
  // sending a byte; DialTCP's error when it does not answer. Not the
  // spooler's to say, but asked through the probe so that tests see every
  // device the logic would reach.
  virtual base::Status Reach(const std::string& address);
};

// The spooler of this platform; lives for the whole process.
SpoolerProbe& PlatformSpoolerProbe();

// The address ("host:port") of a device URI whose device the hub can
// reach over TCP itself: socket://host[:port] (9100), ipp:// and ipps://
// (631), http:// (80), https:// (443) and lpd:// (515), the scheme in any
// letter case, a user name before '@' and anything after the authority
// left out, an IPv6 host in brackets. nullopt for every other scheme
// (usb:, file:, dnssd:, smb:, a Windows port name...), a URI without a host
// and a port that is no number in 1..65535.
std::optional<std::string> DeviceAddress(std::string_view uri);

// The queue as the spooler sees it (probe.Queue), then its device: when
// the device is a network address (DeviceAddress) that does not answer
// probe.Reach, the queue is offline with reason "offline", and detail ends
// with "device URI: <connect error>" (URI without its user part). A device
// that answers, and a device of any other kind, leave the spooler's view
// as it is; no other device is ever contacted.
base::Result<QueueStatus> QueueWithDevice(SpoolerProbe& probe, const std::string& queue);

// Fills status (its route is "spooler") from QueueWithDevice: state,
// reasons, detail, accepting and jobs; "unknown" with the spooler's error
// as detail when it cannot tell.
void ProbeSpoolerQueue(SpoolerProbe& probe, const std::string& queue, PrinterStatus& status);

// CUPS: printer-state (3 idle, 4 processing, 5 stopped), the keywords of
// printer-state-reasons, printer-is-accepting-jobs, queued-job-count and
// printer-state-message. Each keyword counts without its "-error",
// "-warning" or "-report" suffix; "none" is no reason. An "-error" reason
// that keeps the printer from printing (media empty, door open, jam) and
// "offline" make it stopped and offline. detail holds the keywords as
// sent, comma-separated, then "; " and the message ("media-empty-error;
// Out of paper."), or the message alone; a message that only repeats one
// of the keywords shown (in any letter case, as "Paused" does "paused")
// adds nothing.
QueueStatus FromCupsPrinter(int printerState, const std::vector<std::string>& reasons,
                            bool accepting, std::int64_t queued, std::string_view message = {});
// CUPS: job-state (3 pending, 4 held, 5 processing, 6 stopped, 7 canceled,
// 8 aborted, 9 completed) and job-state-reasons.
JobStatus FromCupsJob(int jobState, const std::vector<std::string>& reasons);

// Windows: PRINTER_INFO_2's Status bits, its Attributes (a printer set to
// work off line is offline) and cJobs. detail names the Status bits set,
// e.g. "paper out, offline".
QueueStatus FromPrinterInfo2(std::uint32_t status, std::uint32_t attributes, std::uint32_t jobs);
// Windows: the device URI of a port of the Standard TCP/IP Port monitor
// from its settings: host (HostName, else IPAddress), protocol (1 raw, 2
// LPR) and port number (0: the protocol's own, 9100 or 515):
// "socket://host:port" or "lpd://host:port"; empty without a host or for
// another protocol.
std::string TcpPortDevice(const std::string& host, std::uint32_t protocol, std::uint32_t port);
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
//    when the job still waits and the spooler says its queue is stopped or
//    offline;
//  - the error "print job <id> not printed after N s: printer <state>:
//    <detail>" when the time ran out, state and detail from a last look at
//    the queue and its device (QueueWithDevice; "unknown" and the
//    spooler's error when that fails; ": <detail>" only when there is
//    one). The job is left in its queue, where it prints once the printer
//    can take it, unless it is cancelled (CancelSpoolerJob).
// A look that fails leaves the job as it was; the next look tries again.
// The device is checked only at the last look: while the job waits, the
// spooler itself may be sending it to the device.
base::Result<std::string> FollowJob(
    SpoolerProbe& probe, const std::string& queue, std::uint32_t id, std::chrono::seconds wait,
    const Pause& pause, std::chrono::milliseconds interval = std::chrono::milliseconds(500));

// FollowJob, telling trace (when given) the job's id, whether it was seen
// completed, and whether it is still queued when the wait ends.
base::Result<std::string> FollowJob(SpoolerProbe& probe, const std::string& queue, std::uint32_t id,
                                    std::chrono::seconds wait, const Pause& pause, JobTrace* trace);

// SystemPrintRaw, then, when the spooler took the job, FollowJob for at
// most wait. trace, when given, learns the job's id, and whether it was
// seen completed.
base::Result<std::string> SystemPrintRawAndFollow(Spooler& spooler, SpoolerProbe& probe,
                                                  std::string_view printer, std::string_view data,
                                                  std::chrono::seconds wait, const Pause& pause,
                                                  JobTrace* trace = nullptr);

// Cancels job id (the spooler's id, as SpooledJob and FollowJob have it)
// on queue while it still waits there (pending, held, stopped or
// printing): the spooler deletes it and it does not print, or stops
// printing it (what the device already took may come out). The job's
// state is asked first (probe.Job); then the queue is opened
// (OpenPrinter), the job deleted (SetJob with JobControl::kDelete) and the
// queue closed again on every way out. Errors, all beginning "print job
// <id> cannot be cancelled: ":
//  - "it has already printed" for a completed job;
//  - "it is no longer queued (canceled)" or "(aborted)" for a job that
//    ended without printing, and "it is no longer queued" alone for one
//    the spooler no longer knows (the Windows spooler forgets printed and
//    deleted jobs alike);
//  - the spooler's own words otherwise: a queue or job it does not know
//    (CUPS: "Job #<id> does not exist."), a refusal, an unreachable
//    server. A queue name holding a NUL character is refused with "The
//    printer name is invalid." before the spooler is asked.
// The job may end between the look and the deletion; the spooler's
// refusal then says so in its own words.
base::Status CancelSpoolerJob(Spooler& spooler, SpoolerProbe& probe, const std::string& queue,
                              std::uint32_t id);
// The same on the platform's spooler and probe.
base::Status CancelSpoolerJob(const std::string& queue, std::uint32_t id);

}  // namespace printers
