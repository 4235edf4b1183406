// Following a spooler job to its end, and cancelling one. The spooler's
// words are in spooler_words.cpp, the devices behind its queues in
// device_uri.cpp.
#include "printers/spooler_status.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "printers/spooler_words.h"

namespace printers {
using words::Joined;

void SleepPause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

base::Result<std::string> FollowJob(SpoolerProbe& probe, const std::string& queue, std::uint32_t id,
                                    std::chrono::seconds wait, const Pause& pause,
                                    std::chrono::milliseconds interval) {
  const auto started = std::chrono::steady_clock::now();
  const auto looks = std::max<std::int64_t>(1, wait / interval);
  const std::string job = "print job " + std::to_string(id);
  for (std::int64_t look = 0;; ++look) {
    if (auto j = probe.Job(queue, id)) {
      switch (j->phase) {
        case JobStatus::Phase::kCompleted: return std::string("Sent");
        case JobStatus::Phase::kCancelled: return base::Fail(job + " canceled: " + j->reason);
        case JobStatus::Phase::kAborted: return base::Fail(job + " aborted: " + j->reason);
        case JobStatus::Phase::kWaiting: break;
      }
      // The job waits: a queue that cannot print it now will not before
      // someone sees to the printer.
      if (auto q = probe.Queue(queue);
          q && (q->state == kStateStopped || q->state == kStateOffline)) {
        return base::Fail(
            base::Error(job + " not printed: printer " + q->state + ": " + Joined(q->reasons),
                        base::ErrorKind::kPending));
      }
    }
    if (look >= looks || std::chrono::steady_clock::now() - started >= wait) break;
    pause(interval);
  }
  auto q = QueueWithDevice(probe, queue);
  const std::string state = q ? q->state : kStateUnknown;
  const std::string detail = q ? q->detail : q.error().text();
  return base::Fail(base::Error(job + " not printed after " + std::to_string(wait.count()) +
                                    " s: printer " + state + (detail.empty() ? "" : ": " + detail),
                                base::ErrorKind::kPending));
}

base::Result<std::string> SystemPrintRawAndFollow(Spooler& spooler, SpoolerProbe& probe,
                                                  std::string_view printer, std::string_view data,
                                                  std::chrono::seconds wait, const Pause& pause,
                                                  JobTrace* trace) {
  SpooledJob job;
  auto sent = SystemPrintRaw(spooler, printer, data, &job);
  if (!sent) return sent;
  return FollowJob(probe, job.queue, job.id, wait, pause, trace);
}

base::Result<std::string> FollowJob(SpoolerProbe& probe, const std::string& queue, std::uint32_t id,
                                    std::chrono::seconds wait, const Pause& pause,
                                    JobTrace* trace) {
  auto followed = FollowJob(probe, queue, id, wait, pause);
  if (trace) {
    trace->spooler_job_id = id;
    trace->confirmed = followed.has_value();  // a wait answers "Sent" only once completed
    trace->still_queued = !followed && followed.error().kind() == base::ErrorKind::kPending;
  }
  return followed;
}

base::Status CancelSpoolerJob(Spooler& spooler, SpoolerProbe& probe, const std::string& queue,
                              std::uint32_t id) {
  const std::string refused = "print job " + std::to_string(id) + " cannot be cancelled";
  const auto fail = [&](const base::Error& why) {
    return base::Fail(base::Error::Wrap(refused, why));
  };
  // A NUL would end the name early: another queue's job would go.
  if (queue.find('\0') != std::string::npos)
    return fail(base::Error("The printer name is invalid."));
  auto job = probe.Job(queue, id);
  if (!job) return fail(job.error());
  if (!job->known) return fail(base::Error("it is no longer queued"));
  switch (job->phase) {
    case JobStatus::Phase::kCompleted: return fail(base::Error("it has already printed"));
    case JobStatus::Phase::kCancelled:
      return fail(base::Error("it is no longer queued (canceled)"));
    case JobStatus::Phase::kAborted: return fail(base::Error("it is no longer queued (aborted)"));
    case JobStatus::Phase::kWaiting: break;
  }
  const std::u16string wide = ToUtf16(queue);
  Spooler::Handle handle = nullptr;
  if (Status st = spooler.OpenPrinter(wide.c_str(), &handle); !st) return fail(st.error());
  Status st = spooler.SetJob(handle, id, JobControl::kDelete);
  (void)spooler.ClosePrinter(handle);
  if (!st) return fail(st.error());
  return base::Ok();
}

base::Status CancelSpoolerJob(const std::string& queue, std::uint32_t id) {
  return CancelSpoolerJob(PlatformSpooler(), PlatformSpoolerProbe(), queue, id);
}

}  // namespace printers
