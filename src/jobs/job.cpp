/*
 * Converts job records to and from JSON, times to and from RFC 3339 text, and ended jobs to the
 * answer that a repeated request gets. ToJson and FromJson share the tables kStates and kRoads, so
 * a written name reads back as the same value. FromJson passes the record through one Fields
 * reader, which keeps the first fault while reading goes on, and gives out a Job only when there
 * was none. The functions share no mutable state, only constant tables.
 */
#include "jobs/job.h"

#include <array>
#include <cmath>
#include <utility>

namespace jobs {
namespace {

using base::json::Value;
namespace chrono = std::chrono;

// A State needs a row here: without one StateName gives an empty text, and the record that ToJson
// writes does not read back.
constexpr std::array<std::pair<State, std::string_view>, 6> kStates = {{
    {State::kQueued, "queued"},
    {State::kSending, "sending"},
    {State::kSent, "sent"},
    {State::kPrinted, "printed"},
    {State::kFailed, "failed"},
    {State::kUnknown, "unknown"},
}};

// The empty name is a real row: a "road" that is null or "" in a record reads as kNone through it.
constexpr std::array<std::pair<Road, std::string_view>, 9> kRoads = {{
    {Road::kNone, ""},
    {Road::kSocket, "socket"},
    {Road::kDevice, "device"},
    {Road::kPath, "path"},
    {Road::kSmb, "smb"},
    {Road::kSpooler, "spooler"},
    {Road::kLabelTool, "label_tool"},
    {Road::kLabelFallback, "label_fallback"},
    {Road::kA4, "a4"},
}};

template <typename E, std::size_t N>
std::string_view NameOf(const std::array<std::pair<E, std::string_view>, N>& table, E e) {
  for (const auto& [value, name] : table) {
    if (value == e) return name;
  }
  return {};
}

template <typename E, std::size_t N>
std::optional<E> Lookup(const std::array<std::pair<E, std::string_view>, N>& table,
                        std::string_view name) {
  for (const auto& [value, n] : table) {
    if (n == name) return value;
  }
  return std::nullopt;
}

// Reads the digits of text[pos, pos + n) as a number; -1 when they are not
// all digits.
int Digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Writes the last two decimal digits, padded with a zero: 7 gives "07", and so does 107.
void Put2(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// The largest integer a double holds exactly: ids and sizes above it would
// not read back.
constexpr double kMaxExact = 9007199254740992.0;

// An integer value is checked against min alone. A double must also be whole and at most
// kMaxExact: 5.0 gives 5, 5.5 gives nothing. The range test is negated so that NaN, for which both
// comparisons are false, is refused before the cast.
std::optional<std::int64_t> AsInteger(const Value& v, double min) {
  if (v.is_int()) return v.as_int() >= min ? std::optional(v.as_int()) : std::nullopt;
  if (!v.is_double()) return std::nullopt;
  const double d = v.as_double();
  if (!(d >= min && d <= kMaxExact) || std::floor(d) != d) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// The reader of one record: each field is optional unless `need` says
// otherwise; the first fault is kept.
class Fields {
 public:
  // Keeps a reference: the object must outlive the reader.
  explicit Fields(const base::json::Object& o) : o_(o) {}

  // An optional null counts as absent. A required null is handed back, so the typed reader faults
  // it for its type and not as "missing".
  const Value* Find(const char* key, bool need) {
    auto it = o_.find(key);
    if (it == o_.end() || (it->second.is_null() && !need)) {
      if (need) Fault(key, "missing");
      return nullptr;
    }
    return &it->second;
  }
  void Text(const char* key, std::string& out, bool need = false) {
    if (const Value* v = Find(key, need)) {
      if (v->is_string()) {
        out = v->as_string();
      } else {
        Fault(key, "not a string");
      }
    }
  }
  // When the key is absent or faulty, out keeps the value it had, so the defaults in Job stand.
  template <typename T>
  void Integer(const char* key, T& out, double min, bool need = false) {
    if (const Value* v = Find(key, need)) {
      if (auto i = AsInteger(*v, min)) {
        out = static_cast<T>(*i);
      } else {
        Fault(key, "not an integer in range");
      }
    }
  }
  void When(const char* key, std::optional<Time>& out, bool need = false) {
    if (const Value* v = Find(key, need)) {
      out = v->is_string() ? ParseTime(v->as_string()) : std::nullopt;
      if (!out) Fault(key, "not an RFC 3339 time");
    }
  }
  template <typename E, std::size_t N>
  void Named(const char* key, E& out, const std::array<std::pair<E, std::string_view>, N>& table,
             bool need = false) {
    std::string name;
    Text(key, name, need);
    // Without this test an absent key would be looked up as an empty name and faulted. After an
    // earlier fault the lookup is skipped, as the record is refused anyway.
    if (o_.contains(key) && error_.empty()) {
      if (auto e = Lookup(table, name)) {
        out = *e;
      } else {
        Fault(key, "not a known value");
      }
    }
  }
  const std::string& error() const { return error_; }

 private:
  void Fault(const char* key, const char* what) {
    if (error_.empty()) error_ = std::string("job record: \"") + key + "\" " + what;
  }
  const base::json::Object& o_;
  std::string error_;
};

}  // namespace

std::string_view StateName(State s) { return NameOf(kStates, s); }
std::optional<State> ParseState(std::string_view name) { return Lookup(kStates, name); }
// Defined by exclusion: a new State counts as final unless it is named here, and Journal::Begin
// answers a repeated key from a final job instead of waiting for it to end.
bool IsFinal(State s) { return s != State::kQueued && s != State::kSending; }

std::string_view RoadName(Road r) { return NameOf(kRoads, r); }
std::optional<Road> ParseRoad(std::string_view name) { return Lookup(kRoads, name); }

std::string FormatTime(Time t) {
  // floor rounds down before 1970 too, so t - day is never negative and the clock fields stay in
  // range.
  const auto day = chrono::floor<chrono::days>(t);
  const chrono::year_month_day ymd{day};
  const chrono::hh_mm_ss hms{t - day};
  std::string out;
  out.reserve(24);
  const int year = static_cast<int>(ymd.year());
  // The year goes out in two halves, 2026 as 20 and 26; four digits hold the years 0 to 9999.
  Put2(out, static_cast<unsigned>(year / 100));
  Put2(out, static_cast<unsigned>(year % 100));
  out.push_back('-');
  Put2(out, static_cast<unsigned>(ymd.month()));
  out.push_back('-');
  Put2(out, static_cast<unsigned>(ymd.day()));
  out.push_back('T');
  Put2(out, static_cast<unsigned>(hms.hours().count()));
  out.push_back(':');
  Put2(out, static_cast<unsigned>(hms.minutes().count()));
  out.push_back(':');
  Put2(out, static_cast<unsigned>(hms.seconds().count()));
  out.push_back('.');
  const auto ms = static_cast<unsigned>(hms.subseconds().count());
  // Three digits, padded: 250 ms gives '2' and "50", 7 ms gives '0' and "07".
  out.push_back(static_cast<char>('0' + ms / 100));
  Put2(out, ms % 100);
  out.push_back('Z');
  return out;
}

// Reads fixed positions up to the seconds, then an optional fraction and a required zone.
// "2026-12-16T14:03:07.25+01:00" has millis 250 and offset 60, so the minutes added are 3 - 60 =
// -57 and the result is 13:03:07.250 UTC.
std::optional<Time> ParseTime(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  const int year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
  const int hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  // The seconds end at position 19, and Digits gives -1 for a group that runs past the text, so
  // these indexes lie inside it.
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  const chrono::year_month_day ymd{chrono::year(year), chrono::month(static_cast<unsigned>(month)),
                                   chrono::day(static_cast<unsigned>(day))};
  // ok() refuses dates such as 30 February. Second 60 is let in for leap seconds; the sum at the
  // end turns it into second 0 of the next minute.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t pos = 19;
  int millis = 0;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t digits = 0;
    for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++digits) {
      // Digits after the third are read but dropped, not rounded: .9996 gives 999.
      if (digits < 3) millis = millis * 10 + (s[pos] - '0');
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to milliseconds: .5 becomes 500.
    for (; digits < 3; ++digits) millis *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int oh = Digits(s, pos + 1, 2), om = Digits(s, pos + 4, 2);
    // s[pos + 3] may be read only after both Digits calls succeeded: the second one shows that the
    // text reaches pos + 6.
    if (oh < 0 || om < 0 || s[pos + 3] != ':' || oh > 23 || om > 59) return std::nullopt;
    offset = (s[pos] == '+' ? 1 : -1) * (oh * 60 + om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted because local time east of UTC is ahead of it. The minutes may go
  // negative or past 59; the duration sum carries them into the hour and the day.
  return Time{chrono::sys_days{ymd}} + chrono::hours(hour) + chrono::minutes(minute - offset) +
         chrono::seconds(second) + chrono::milliseconds(millis);
}

// "printer", "resolved_printer" and "sha256" are written even when empty; the fields that go
// through text, and the optional ones, are left out when unset.
Value ToJson(const Job& j) {
  base::json::Record r;
  r.reserve(16);
  const auto text = [&r](const char* key, const std::string& v) {
    if (!v.empty()) r.emplace_back(key, v);
  };
  r.emplace_back("id", j.id);
  // As a string: MinGW's GCC 12 warns falsely (-Warray-bounds) on this
  // insert from a string_view.
  r.emplace_back("state", std::string(StateName(j.state)));
  r.emplace_back("accepted", FormatTime(j.accepted));
  if (j.finished) r.emplace_back("finished", FormatTime(*j.finished));
  r.emplace_back("command", j.command);
  r.emplace_back("printer", j.printer);
  r.emplace_back("resolved_printer", j.resolved_printer);
  if (j.road != Road::kNone) r.emplace_back("road", RoadName(j.road));
  text("destination", j.destination);
  r.emplace_back("size", static_cast<std::int64_t>(j.size));
  r.emplace_back("sha256", j.sha256);
  text("job_key", j.job_key);
  if (j.spooler_job_id) r.emplace_back("spooler_job_id", *j.spooler_job_id);
  text("reason", j.reason);
  text("output", j.output);
  if (j.reprint_of) r.emplace_back("reprint_of", *j.reprint_of);
  if (j.nothing_sent) r.emplace_back("nothing_sent", true);
  if (j.retry_of) r.emplace_back("retry_of", *j.retry_of);
  if (!j.options.empty()) r.emplace_back("options", j.options);
  return r;
}

base::Result<Job> FromJson(const Value& v) {
  if (!v.is_object()) return base::Fail("job record: not an object");
  Fields f(v.as_object());
  Job j;
  // Job::accepted is not optional, so the time is parsed into this local and copied once it is
  // known to be there.
  std::optional<Time> accepted;
  f.Integer("id", j.id, 1, true);
  f.Named("state", j.state, kStates, true);
  f.When("accepted", accepted, true);
  f.When("finished", j.finished);
  f.Text("command", j.command, true);
  f.Text("printer", j.printer);
  f.Text("resolved_printer", j.resolved_printer);
  f.Named("road", j.road, kRoads);
  f.Text("destination", j.destination);
  f.Integer("size", j.size, 0);
  f.Text("sha256", j.sha256);
  f.Text("job_key", j.job_key);
  std::int64_t n = 0;
  // Find comes first so that an absent or null key leaves the optional unset instead of setting it
  // to n. If Integer faults, n holds an older value, but the record is then refused below.
  if (f.Find("spooler_job_id", false)) {
    f.Integer("spooler_job_id", n, -kMaxExact);
    j.spooler_job_id = n;
  }
  f.Text("reason", j.reason);
  f.Text("output", j.output);
  if (f.Find("reprint_of", false)) {
    f.Integer("reprint_of", n, 1);
    j.reprint_of = n;
  }
  if (const Value* b = f.Find("nothing_sent", false)) {
    if (!b->is_bool()) return base::Fail("job record: \"nothing_sent\" not a boolean");
    j.nothing_sent = b->as_bool();
  }
  if (f.Find("retry_of", false)) {
    f.Integer("retry_of", n, 1);
    j.retry_of = n;
  }
  if (const Value* o = f.Find("options", false)) {
    if (!o->is_object()) return base::Fail("job record: \"options\" not an object");
    j.options = o->as_object();
  }
  if (!f.error().empty()) return base::Fail(f.error());
  // The required When either filled accepted or left a fault, which has returned above.
  j.accepted = *accepted;
  return j;
}

base::Status ValidateKey(std::string_view key) {
  bool ok = !key.empty() && key.size() <= kMaxKeyLength;
  // Bytes above 127 fail either way: they are negative where char is signed and above 126 where it
  // is not.
  for (char c : key) ok = ok && c >= 32 && c <= 126;
  if (!ok) {
    return base::Fail("job key must be 1 to 128 printable ASCII characters (codes 32 to 126)");
  }
  return base::Ok();
}

// Unescaped, a quote inside the key would look like its end in the message: a"b comes out as
// "a\"b".
std::string QuoteKey(std::string_view key) {
  std::string out = "\"";
  for (char c : key) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Meant for final states: a queued or sending job would fall to the default branch and answer
// without an error, so callers check IsFinal first, as Journal::Begin does before it hands out an
// earlier job.
Answer AnswerOf(const Job& j) {
  switch (j.state) {
    case State::kFailed: return {j.output, j.reason};
    case State::kSent:
      // Still held by its spooler after a wait ran out: that error.
      if (!j.reason.empty()) return {j.output, j.reason};
      return {j.output, std::nullopt};
    // The output is left empty here, and the error names the job and its key so that the caller
    // can find it for a reprint.
    case State::kUnknown: {
      std::string who = "job " + std::to_string(j.id);
      if (!j.job_key.empty()) who += " with key " + QuoteKey(j.job_key);
      return {"", who +
                      " was cut off while sending; its state is unknown: use reprint to print it "
                      "again"};
    }
    default: return {j.output, std::nullopt};
  }
}

}  // namespace jobs
