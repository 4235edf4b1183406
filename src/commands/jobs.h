// Print jobs as the commands see them: every `print` and `escpos` job is
// recorded in the job journal (src/jobs) before its bytes go anywhere, a
// job key makes a repeated request answer what the first answered instead
// of printing again, and job_status, list_jobs, cancel_job and reprint ask
// about the recorded jobs and act on them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "config/config.h"
#include "hub/hub.h"
#include "jobs/journal.h"
#include "printers/destination.h"
#include "printers/job_trace.h"

namespace commands {

// The journal of the jobs printed with store's settings, one per settings
// file: opened beside it (jobs::PathsBeside) on first use, with the limits
// that the settings give then (config::JobHistory), and kept for the rest
// of the process. Thread-safe.
jobs::Journal& JournalFor(const config::Store& store);

// The printing itself: the back-end's result text or error, with what it
// learnt of the job in the trace.
using Delivery = std::function<base::Result<std::string>(printers::JobTrace& trace)>;

// Records job and prints it with deliver, or, when its key names an
// earlier job, prints nothing and answers what that job answered (waiting
// for it while it runs; see jobs::Journal::Begin). The record ends `sent`,
// `printed` (the trace confirmed it) or `failed`, with the spooler's job id
// and, for a label, the road it took. The answer is the back-end's text as
// the output, also next to its error, as print always answered; with
// answer_job (the request used job_key or wait) it carries the job
// ({"id":N,"state":"..."}, hub::Outcome::job).
hub::Outcome PrintAndRecord(jobs::Journal& journal, const jobs::NewJob& job, bool answer_job,
                            const Delivery& deliver);

// Takes the lock of the state directory of store's settings (jobs::Paths'
// lock) for the rest of the process: one hub at a time keeps jobs there,
// or two would hand out the same ids and answer for each other's keys.
// Fails with "another hub is already running with the state in DIR: ..."
// when another process holds it.
base::Status HoldStateLock(const config::Store& store);

// A parsed, checked job_key parameter: empty when absent; fails with
// "invalid job_key: " and jobs::ValidateKey's words.
base::Result<std::string> ParamJobKey(const hub::Params& params);

// A base64 payload decoded once, in the command: the bytes that the
// back-end prints and the job's record counts (size, SHA-256, the kept
// payload). A payload that does not decode is recorded as sent, and its job
// fails with fault ("invalid base64 payload: ...") without printing.
struct JobPayload {
  std::string bytes;
  std::optional<base::Error> fault;
};
JobPayload DecodeJobPayload(const std::string& base64);

// A job that fails before anything is sent (a payload that does not decode
// or render): the trace says so (JobTrace::nothing_sent), so that the next
// request with its key may print it, and fault is its error.
base::Result<std::string> NothingSent(printers::JobTrace& trace, const base::Error& fault);

// The road and the destination's words for a receipt's route ("socket"
// and "127.0.0.1:9100", "smb" and "//SERVER/SHARE", ...: no password).
jobs::Road RoadOf(const printers::Destination& d);
std::string DestinationText(const printers::Destination& d);

// What the job commands need beside the journal.
struct JobDesk {
  // Prints a kept payload again: the command's own path for a job of that
  // command, with reprint_of set; the reprint request's job_key and wait
  // apply to the new job.
  std::function<hub::Outcome(const jobs::Job& job, std::string bytes, const hub::Params& request)>
      reprint;
  // The queue key of a job that reprints job.
  std::function<std::string(const jobs::Job& job)> queue_of;
  // Cancels spooler job id on queue.
  std::function<base::Status(const std::string& queue, std::uint32_t id)> cancel;
};

// The desk of the hub's own commands: a job is printed again by the reprint
// hook its command registered (hub::CommandMeta::reprint) and waits in that
// hook's queue; a spooler job is cancelled by printers::CancelSpoolerJob.
// hub must outlive every call.
JobDesk HubJobDesk(hub::Hub& hub);

// The parameters of a reprint's new job: params with the reprint
// request's job_key and wait.
hub::Params ReprintParams(hub::Params params, const hub::Params& request);

// job_status (id or job_key), list_jobs (printer, state, since, limit),
// cancel_job (id) and reprint (id), over journal.
void RegisterJobs(hub::Hub& hub, jobs::Journal& journal, JobDesk desk);

}  // namespace commands
