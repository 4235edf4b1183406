// The spooler's words: CUPS's and Windows' printer and job states as the
// hub's states and reasons.
#include "printers/spooler_words.h"

#include <algorithm>
#include <cctype>

#include "base/strings.h"
#include "printers/spooler_status.h"

namespace printers {

namespace words {

// Items keep their order: {"jam", "offline"} gives "jam, offline", and an empty list gives "".
std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// The semicolon sets the second text apart from the commas Joined() puts within the first: "jam,
// paused" and "Tray 2" give "jam, paused; Tray 2". With either side empty there is no separator.
std::string JoinedDetail(std::string a, std::string_view b) {
  if (b.empty()) return a;
  if (!a.empty()) a += "; ";
  a += b;
  return a;
}

// Compares byte by byte, ignoring case. The size test comes first because std::equal reads b as
// far as a reaches; the casts are there because std::tolower is undefined for negative char
// values.
bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Keeps the words unique and in the order first added. Skipping the empty word lets
// FromPrinterInfo2 pass each table row's word without testing it.
void AddWord(std::vector<std::string>& words, std::string_view word) {
  if (word.empty()) return;
  for (const auto& w : words)
    if (w == word) return;
  words.emplace_back(word);
}

}  // namespace words

using words::AddWord;
using words::Joined;
using words::JoinedDetail;
using words::SameLetters;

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

// Removes at most one suffix: "media-empty-error" gives "media-empty" with *error true,
// "toner-low-report" gives "toner-low" with *error false. The result is a view into keyword's own
// storage and must not outlive it.
std::string_view WithoutSeverity(std::string_view keyword, bool* error) {
  *error = false;
  for (std::string_view suffix : {"-error", "-warning", "-report"}) {
    // Strictly longer, so a keyword that is nothing but a suffix stays whole and does not become
    // empty.
    if (keyword.size() > suffix.size() && keyword.ends_with(suffix)) {
      *error = suffix == "-error";
      return keyword.substr(0, keyword.size() - suffix.size());
    }
  }
  return keyword;
}

// Windows' PRINTER_STATUS_* bits: the word each stands for ("" for none),
// whether it keeps the printer from printing, and its name for detail.
struct StatusBit {
  std::uint32_t bit;
  std::string_view word;
  const char* state;  // the state it makes, or nullptr
  std::string_view name;
};
// FromPrinterInfo2 walks the rows from top to bottom, so their order is the order of the words in
// reasons and of the names in detail.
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
// A bit of the printer's attributes, not of its status: the same value in the status word is the
// "printing" row above.
constexpr std::uint32_t kAttributeWorkOffline = 0x00000400;
constexpr std::uint32_t kPrinterStatusPendingDeletion = 0x00000004;

// The worse of two states: offline, then stopped, then busy, then ready.
int Rank(std::string_view state) {
  if (state == kStateOffline) return 3;
  if (state == kStateStopped) return 2;
  if (state == kStateBusy) return 1;
  return 0;
}

// Moves the state only towards the worse, so the order of calls does not matter: busy then
// stopped, or stopped then busy, both end as stopped. A null to leaves the state alone.
void Worsen(std::string& state, const char* to) {
  if (to != nullptr && Rank(to) > Rank(state)) state = to;
}

}  // namespace

QueueStatus FromCupsPrinter(int printerState, const std::vector<std::string>& reasons,
                            bool accepting, std::int64_t queued, std::string_view message) {
  QueueStatus q;
  q.accepting = accepting;
  q.jobs = queued;
  // IPP's printer-state: 3 is idle, 4 processing, 5 stopped. Any value other than 4 and 5 counts
  // as ready; the reasons below can still worsen it.
  q.state = printerState == 5 ? kStateStopped : printerState == 4 ? kStateBusy : kStateReady;
  std::vector<std::string> shown;
  for (const std::string& r : reasons) {
    bool error = false;
    const std::string_view keyword = WithoutSeverity(r, &error);
    // Skipped before shown is filled, so these keywords reach neither the reasons nor the detail.
    if (std::find(std::begin(kCupsQuiet), std::end(kCupsQuiet), keyword) != std::end(kCupsQuiet)) {
      continue;
    }
    // The detail keeps the keyword as CUPS sent it, severity suffix included; only the lookup uses
    // the shortened form.
    shown.push_back(r);
    // Stays "other" for a keyword missing from the table, so an unknown condition is still
    // reported.
    std::string_view word = "other";
    for (const auto& kw : kCupsWords) {
      if (kw.keyword == keyword) word = kw.word;
    }
    AddWord(q.reasons, word);
    // Offline counts at any severity, while the conditions below stop the queue only with
    // "-error": "media-empty-warning" adds the reason but leaves the state, "media-empty-error"
    // makes it stopped.
    if (word == "offline") Worsen(q.state, kStateOffline);
    if (error && (word == "media-empty" || word == "door-open" || word == "jam")) {
      Worsen(q.state, kStateStopped);
    }
  }
  q.detail = Joined(shown);
  // A message that merely repeats one of the shown keywords, whatever its case, is not appended.
  // The whole text must match: a sentence containing the keyword is still added.
  const bool repeats = std::any_of(shown.begin(), shown.end(),
                                   [&](const std::string& k) { return SameLetters(k, message); });
  if (!repeats) q.detail = JoinedDetail(std::move(q.detail), message);
  return q;
}

JobStatus FromCupsJob(int jobState, const std::vector<std::string>& reasons) {
  JobStatus j;
  // IPP's job-state: 7 is canceled, 8 aborted, 9 completed. The lower values, from pending to
  // stopped, are all jobs not yet finished and count as waiting.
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
  // Only a pending deletion closes the queue to new jobs; a paused or offline one still accepts
  // them.
  q.accepting = (status & kPrinterStatusPendingDeletion) == 0;
  std::vector<std::string> names;
  // Several bits may be set at once. Status 0x12 matches 0x02 and 0x10: the reasons become "other"
  // and "media-empty", the detail "error, paper out", the state stopped.
  for (const StatusBit& b : kPrinterBits) {
    if ((status & b.bit) == 0) continue;
    names.emplace_back(b.name);
    AddWord(q.reasons, b.word);
    Worsen(q.state, b.state);
  }
  // Can coincide with the offline status bit: the reasons then hold "offline" once, while the
  // detail reads "offline, work offline".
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
  // Deletion is tested first, so a job both printed and deleted (0x180) counts as cancelled. With
  // none of these bits the phase keeps JobStatus's default.
  if (status & (kDeleted | kDeleting)) j.phase = JobStatus::Phase::kCancelled;
  else if (status & (kPrinted | kComplete)) j.phase = JobStatus::Phase::kCompleted;
  std::vector<std::string> names;
  if (status & kError) names.emplace_back("error");
  if (status & kOffline) names.emplace_back("offline");
  if (status & kPaperOut) names.emplace_back("paper out");
  if (status & kUserIntervention) names.emplace_back("user intervention");
  // Either bit or both add the one name "deleted", after any other causes: 0x102 gives "error,
  // deleted".
  if (status & (kDeleted | kDeleting)) names.emplace_back("deleted");
  j.reason = Joined(names);
  return j;
}

}  // namespace printers
