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
hub::Outcome RunJob(jobs::Journal& journal, const jobs::NewJob& job, bool answer_job,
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

// The bytes a base64 payload stands for, as a job's record counts them
// (size, SHA-256, the kept payload); a payload that does not decode counts
// as sent (its job fails anyway).
std::string RecordedBytes(const std::string& base64);

// The road and the destination's words for a receipt's route ("socket"
// and "127.0.0.1:9100", "smb" and "//SERVER/SHARE", ...: no password).
jobs::Road RoadOf(const printers::Destination& d);
std::string DestinationText(const printers::Destination& d);

// What the job commands need beside the journal.
struct JobDesk {
  // Prints a kept payload again: the command's own path ("print" or
  // "escpos") for a job of that command, with reprint_of set; the reprint
  // request's job_key and wait apply to the new job.
  std::function<hub::Outcome(const jobs::Job& job, const std::string& payload,
                             const hub::Params& request)>
      reprint;
  // The queue key of a job that reprints job.
  std::function<std::string(const jobs::Job& job)> queue_of;
  // Cancels spooler job id on queue.
  std::function<base::Status(const std::string& queue, std::uint32_t id)> cancel;
};

// job_status (id or job_key), list_jobs (printer, state, since, limit),
// cancel_job (id), reprint (id) and journal_status (whether the journal
// takes records), over journal.
void RegisterJobs(hub::Hub& hub, jobs::Journal& journal, JobDesk desk);

}  // namespace commands
