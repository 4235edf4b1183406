#include "printers/spooler_status.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace printers {
namespace {

// Which word a CUPS keyword (its severity suffix removed) stands for.
struct KeywordWord {
  std::string_view keyword;
  std::string_view word;
};
constexpr KeywordWord kCupsWords[] = {
    {"media-empty", "media-empty"}, {"media-needed", "media-empty"},
    {"media-low", "media-low"},     {"door-open", "door-open"},
    {"cover-open", "door-open"},    {"interlock-open", "door-open"},
    {"offline", "offline"},         {"paused", "paused"},
    {"toner-low", "toner-low"},     {"marker-supply-low", "toner-low"},
    {"media-jam", "jam"},           {"jam", "jam"},
};

// Keywords that say nothing about the printer's condition.
constexpr std::string_view kCupsQuiet[] = {"none", "cups-waiting-for-job-completed"};

std::string_view WithoutSeverity(std::string_view keyword, bool* error) {
  *error = false;
  for (std::string_view suffix : {"-error", "-warning", "-report"}) {
    if (keyword.size() > suffix.size() && keyword.ends_with(suffix)) {
      *error = suffix == "-error";
      return keyword.substr(0, keyword.size() - suffix.size());
    }
  }
  return keyword;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// Windows' PRINTER_STATUS_* bits: the word each stands for ("" for none),
// whether it keeps the printer from printing, and its name for detail.
struct StatusBit {
  std::uint32_t bit;
  std::string_view word;
  const char* state;  // the state it makes, or nullptr
  std::string_view name;
};
constexpr StatusBit kPrinterBits[] = {
    {0x00000001, "paused", kStateStopped, "paused"},
    {0x00000002, "other", kStateStopped, "error"},
    {0x00000004, "other", kStateStopped, "pending deletion"},
    {0x00000008, "jam", kStateStopped, "paper jam"},
    {0x00000010, "media-empty", kStateStopped, "paper out"},
    {0x00000020, "other", kStateStopped, "manual feed"},
    {0x00000040, "other", kStateStopped, "paper problem"},
    {0x00000080, "offline", kStateOffline, "offline"},
    {0x00000100, "", kStateBusy, "io active"},
    {0x00000200, "", kStateBusy, "busy"},
    {0x00000400, "", kStateBusy, "printing"},
    {0x00000800, "other", kStateStopped, "output bin full"},
    {0x00001000, "offline", kStateOffline, "not available"},
    {0x00002000, "", kStateBusy, "waiting"},
    {0x00004000, "", kStateBusy, "processing"},
    {0x00008000, "", kStateBusy, "initializing"},
    {0x00010000, "", kStateBusy, "warming up"},
    {0x00020000, "toner-low", nullptr, "toner low"},
    {0x00040000, "other", kStateStopped, "no toner"},
    {0x00080000, "other", kStateStopped, "page punt"},
    {0x00100000, "other", kStateStopped, "user intervention"},
    {0x00200000, "other", kStateStopped, "out of memory"},
    {0x00400000, "door-open", kStateStopped, "door open"},
    {0x00800000, "other", nullptr, "server unknown"},
    {0x01000000, "", nullptr, "power save"},
};
constexpr std::uint32_t kAttributeWorkOffline = 0x00000400;
constexpr std::uint32_t kPrinterStatusPendingDeletion = 0x00000004;

// The worse of two states: offline, then stopped, then busy, then ready.
int Rank(std::string_view state) {
  if (state == kStateOffline) return 3;
  if (state == kStateStopped) return 2;
  if (state == kStateBusy) return 1;
  return 0;
}

void Worsen(std::string& state, const char* to) {
  if (to != nullptr && Rank(to) > Rank(state)) state = to;
}

void AddWord(std::vector<std::string>& words, std::string_view word) {
  if (word.empty()) return;
  for (const auto& w : words)
    if (w == word) return;
  words.emplace_back(word);
}

}  // namespace

QueueStatus FromCupsPrinter(int printerState, const std::vector<std::string>& reasons,
                            bool accepting, std::int64_t queued) {
  QueueStatus q;
  q.accepting = accepting;
  q.jobs = queued;
  q.state = printerState == 5 ? kStateStopped : printerState == 4 ? kStateBusy : kStateReady;
  std::vector<std::string> shown;
  for (const std::string& r : reasons) {
    bool error = false;
    const std::string_view keyword = WithoutSeverity(r, &error);
    if (std::find(std::begin(kCupsQuiet), std::end(kCupsQuiet), keyword) != std::end(kCupsQuiet)) {
      continue;
    }
    shown.push_back(r);
    std::string_view word = "other";
    for (const auto& kw : kCupsWords) {
      if (kw.keyword == keyword) word = kw.word;
    }
    AddWord(q.reasons, word);
    if (word == "offline") Worsen(q.state, kStateOffline);
    if (error && (word == "media-empty" || word == "door-open" || word == "jam")) {
      Worsen(q.state, kStateStopped);
    }
  }
  q.detail = Joined(shown);
  return q;
}

JobStatus FromCupsJob(int jobState, const std::vector<std::string>& reasons) {
  JobStatus j;
  switch (jobState) {
    case 7: j.phase = JobStatus::Phase::kCancelled; break;
    case 8: j.phase = JobStatus::Phase::kAborted; break;
    case 9: j.phase = JobStatus::Phase::kCompleted; break;
    default: j.phase = JobStatus::Phase::kWaiting; break;
  }
  std::vector<std::string> shown;
  for (const auto& r : reasons) {
    if (r != "none") shown.push_back(r);
  }
  j.reason = Joined(shown);
  return j;
}

QueueStatus FromPrinterInfo2(std::uint32_t status, std::uint32_t attributes, std::uint32_t jobs) {
  QueueStatus q;
  q.state = kStateReady;
  q.jobs = jobs;
  q.accepting = (status & kPrinterStatusPendingDeletion) == 0;
  std::vector<std::string> names;
  for (const StatusBit& b : kPrinterBits) {
    if ((status & b.bit) == 0) continue;
    names.emplace_back(b.name);
    AddWord(q.reasons, b.word);
    Worsen(q.state, b.state);
  }
  if (attributes & kAttributeWorkOffline) {
    names.emplace_back("work offline");
    AddWord(q.reasons, "offline");
    Worsen(q.state, kStateOffline);
  }
  // A queue with jobs and no other news is printing them.
  if (jobs > 0) Worsen(q.state, kStateBusy);
  q.detail = Joined(names);
  return q;
}

JobStatus FromJobInfo1(std::uint32_t status) {
  // JOB_STATUS_*: which bits end a job, and the names of those that say why.
  constexpr std::uint32_t kError = 0x2, kDeleting = 0x4, kOffline = 0x20, kPaperOut = 0x40,
                          kPrinted = 0x80, kDeleted = 0x100, kUserIntervention = 0x400,
                          kComplete = 0x1000;
  JobStatus j;
  if (status & (kDeleted | kDeleting)) j.phase = JobStatus::Phase::kCancelled;
  else if (status & (kPrinted | kComplete)) j.phase = JobStatus::Phase::kCompleted;
  std::vector<std::string> names;
  if (status & kError) names.emplace_back("error");
  if (status & kOffline) names.emplace_back("offline");
  if (status & kPaperOut) names.emplace_back("paper out");
  if (status & kUserIntervention) names.emplace_back("user intervention");
  if (status & (kDeleted | kDeleting)) names.emplace_back("deleted");
  j.reason = Joined(names);
  return j;
}

void ProbeSpoolerQueue(SpoolerProbe& probe, const std::string& queue, PrinterStatus& status) {
  auto q = probe.Queue(queue);
  if (!q) {
    status.state = kStateUnknown;
    status.detail = q.error().text();
    return;
  }
  status.state = q->state;
  for (const auto& w : q->reasons) status.AddReason(w);
  status.detail = q->detail;
  status.accepting = q->accepting;
  status.jobs = q->jobs;
}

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
        return base::Fail(job + " not printed: printer " + q->state + ": " + Joined(q->reasons));
      }
    }
    if (look >= looks || std::chrono::steady_clock::now() - started >= wait) break;
    pause(interval);
  }
  return "Sent (still queued after " + std::to_string(wait.count()) + " s)";
}

base::Result<std::string> SystemPrintRawAndFollow(Spooler& spooler, SpoolerProbe& probe,
                                                  std::string_view printer, std::string_view data,
                                                  std::chrono::seconds wait, const Pause& pause,
                                                  JobTrace* trace) {
  SpooledJob job;
  auto sent = SystemPrintRaw(spooler, printer, data, &job);
  if (!sent) return sent;
  auto followed = FollowJob(probe, job.queue, job.id, wait, pause);
  if (trace) {
    trace->spooler_job_id = job.id;
    trace->confirmed = followed && *followed == "Sent";  // not "Sent (still queued ...)"
  }
  return followed;
}

}  // namespace printers
