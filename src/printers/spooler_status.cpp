#include "printers/spooler_status.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <thread>
#include <utility>

#include "base/strings.h"
#include "printers/net.h"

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

// a, then "; " and b; either alone when the other is empty.
std::string JoinedDetail(std::string a, std::string_view b) {
  if (b.empty()) return a;
  if (!a.empty()) a += "; ";
  a += b;
  return a;
}

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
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
                            bool accepting, std::int64_t queued, std::string_view message) {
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
  const bool repeats = std::any_of(shown.begin(), shown.end(),
                                   [&](const std::string& k) { return SameLetters(k, message); });
  if (!repeats) q.detail = JoinedDetail(std::move(q.detail), message);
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

std::string TcpPortDevice(const std::string& host, std::uint32_t protocol, std::uint32_t port) {
  constexpr std::uint32_t kRaw = 1, kLpr = 2;
  if (host.empty() || (protocol != kRaw && protocol != kLpr)) return "";
  if (port == 0) port = protocol == kRaw ? 9100 : 515;
  return (protocol == kRaw ? "socket://" : "lpd://") + base::JoinHostPort(host, port);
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

namespace {

// The device URIs the hub checks, with their ports when none is given.
struct DeviceScheme {
  std::string_view scheme;
  std::uint16_t port;
};
constexpr DeviceScheme kDeviceSchemes[] = {
    {"socket", 9100}, {"ipp", 631}, {"ipps", 631}, {"http", 80}, {"https", 443}, {"lpd", 515},
};

// uri's authority ("host:port") without a user part, and where it is.
struct Authority {
  std::string_view scheme, host, port;
  std::size_t begin = 0, user_end = 0, end = 0;  // user_end: past '@', or begin
};

std::optional<Authority> SplitAuthority(std::string_view uri) {
  const std::size_t colon = uri.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Authority a;
  a.scheme = uri.substr(0, colon);
  a.begin = colon + 3;
  a.end = std::min(uri.find_first_of("/?#", a.begin), uri.size());
  std::string_view auth = uri.substr(a.begin, a.end - a.begin);
  const std::size_t at = auth.rfind('@');
  a.user_end = at == std::string_view::npos ? a.begin : a.begin + at + 1;
  auth = uri.substr(a.user_end, a.end - a.user_end);
  if (auth.starts_with('[')) {
    const std::size_t close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = auth.substr(1, close - 1);
    std::string_view rest = auth.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) a.port = rest.substr(1);
  } else {
    const std::size_t c = auth.rfind(':');
    a.host = auth.substr(0, c);
    if (c != std::string_view::npos) a.port = auth.substr(c + 1);
  }
  return a;
}

// uri without its user part (a password may be in it).
std::string ShownUri(const std::string& uri) {
  auto a = SplitAuthority(uri);
  if (!a || a->user_end == a->begin) return uri;
  return uri.substr(0, a->begin) + uri.substr(a->user_end);
}

}  // namespace

base::Status SpoolerProbe::Reach(const std::string& address) {
  auto conn = DialTCP(address, kDeviceConnectTimeout);
  if (!conn) return base::Fail(conn.error());
  conn->Close();
  return base::Ok();
}

std::optional<std::string> DeviceAddress(std::string_view uri) {
  auto a = SplitAuthority(uri);
  if (!a || a->host.empty()) return std::nullopt;
  const DeviceScheme* scheme = nullptr;
  for (const DeviceScheme& s : kDeviceSchemes) {
    if (SameLetters(s.scheme, a->scheme)) scheme = &s;
  }
  if (scheme == nullptr) return std::nullopt;
  unsigned port = scheme->port;
  if (!a->port.empty()) {
    const char* end = a->port.data() + a->port.size();
    auto [p, ec] = std::from_chars(a->port.data(), end, port);
    if (ec != std::errc() || p != end || port == 0 || port > 65535) return std::nullopt;
  }
  // A host may hold percent-escapes (an IPv6 zone's '%' is "%25"); one
  // that does not decode is taken as it stands.
  return base::JoinHostPort(base::PercentDecode(a->host).value_or(std::string(a->host)), port);
}

base::Result<QueueStatus> QueueWithDevice(SpoolerProbe& probe, const std::string& queue) {
  auto q = probe.Queue(queue);
  if (!q) return q;
  const auto address = DeviceAddress(q->device);
  if (!address) return q;
  if (base::Status reached = probe.Reach(*address); !reached) {
    q->state = kStateOffline;
    AddWord(q->reasons, "offline");
    q->detail = JoinedDetail(std::move(q->detail),
                             "device " + ShownUri(q->device) + ": " + reached.error().text());
  }
  return q;
}

void ProbeSpoolerQueue(SpoolerProbe& probe, const std::string& queue, PrinterStatus& status) {
  auto q = QueueWithDevice(probe, queue);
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
