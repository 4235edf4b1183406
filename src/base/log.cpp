#include "base/log.h"

#include "base/clock.h"
#include "base/strings.h"
#include "base/utf8.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>

namespace base::log {

namespace {

// The process-wide sink. Deliberately leaked: threads that log while static
// destructors run (or after main returns) must still find a valid slot.
struct SinkSlot {
  std::mutex mu;
  std::shared_ptr<Sink> sink = std::make_shared<StderrSink>();
  std::shared_ptr<Sink> file;  // none until SetFileSink
};

SinkSlot& Slot() {
  static SinkSlot* slot = new SinkSlot();
  return *slot;
}

// Printable in the sense of letters, marks, numbers, punctuation, symbols and
// the ASCII space. Without the full Unicode tables this lists the characters
// that are not printable although valid: controls, non-ASCII spaces and
// separators, format characters, private use and noncharacters. Unassigned
// code points count as printable.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kNotPrintable[] = {
      {0x0080, 0x00A0},  // C1 controls, no-break space
      {0x00AD, 0x00AD},  // soft hyphen
      {0x0600, 0x0605},  // Arabic number signs
      {0x061C, 0x061C},  // Arabic letter mark
      {0x06DD, 0x06DD},    {0x070F, 0x070F},   {0x0890, 0x0891},
      {0x08E2, 0x08E2},    {0x1680, 0x1680},  // Ogham space mark
      {0x180E, 0x180E},                       // Mongolian vowel separator
      {0x2000, 0x200F},                       // spaces, zero-width characters, direction marks
      {0x2028, 0x202F},                       // line/paragraph separators, embeddings, narrow space
      {0x205F, 0x206F},  // math space, word joiner, invisible operators, isolates
      {0x3000, 0x3000},  // ideographic space
      {0xD800, 0xF8FF},  // surrogates, private use
      {0xFDD0, 0xFDEF},  // noncharacters
      {0xFEFF, 0xFEFF},  // byte order mark
      {0xFFF0, 0xFFFB},  // unassigned, interlinear annotation
      {0x110BD, 0x110BD},  {0x110CD, 0x110CD}, {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},  // musical format characters
      {0xE0001, 0xE0001},  {0xE0020, 0xE007F},  // tags
      {0xF0000, 0x10FFFF},                      // supplementary private use
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE, U+xFFFF in every plane
  for (const Range& range : kNotPrintable) {
    if (r < range.lo) return true;
    if (r <= range.hi) return false;
  }
  return true;
}

void AppendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

void AppendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Shortest round-trip digits; exponent form when the decimal exponent is
// below -4 or at least 6, with a sign and at least two exponent digits.
void AppendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  out += FormatShortest(
      d, {.min_plain_exponent = -4, .max_plain_exponent = 5, .min_exponent_digits = 2});
}

void AppendValue(std::string& out, const json::Value& v) {
  std::visit(
      [&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          AppendFloat(out, x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          AppendInt(out, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += x;
        } else if constexpr (std::is_same_v<T, json::Array>) {
          out += '[';
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out += ' ';
            AppendValue(out, x[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, json::Object>) {
          out += "map[";
          bool first = true;
          for (const auto& [key, val] : x) {
            if (!first) out += ' ';
            first = false;
            out.append(key).append(":");
            AppendValue(out, val);
          }
          out += ']';
        } else {
          static_assert(std::is_same_v<T, json::Record>);
          // Fixed-shape records print like a struct: values in field order.
          out += '{';
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out += ' ';
            AppendValue(out, x[i].second);
          }
          out += '}';
        }
      },
      v.storage());
}

void AppendText(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    out += Quote(s);
  } else {
    out += s;
  }
}

constexpr std::size_t kBatchBytes = 4096;

// The lines kept by the thread's outermost Batch; null while none lives.
// A plain pointer: nothing for a thread to tear down when it ends.
thread_local std::string* t_lines = nullptr;

}  // namespace

Batch::Batch() : outer_(t_lines == nullptr) {
  if (outer_) t_lines = &lines_;
}

Batch::~Batch() {
  if (!outer_) return;
  Flush();
  t_lines = nullptr;
}

void Batch::Flush() {
  if (!t_lines || t_lines->empty()) return;
  WriteStderr(*t_lines);
  t_lines->clear();
}

std::string_view LevelName(Level l) {
  switch (l) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "ERROR";
}

namespace {

std::atomic<bool> g_journal_priorities{false};

}  // namespace

bool JournalStreamIs(std::string_view journal_stream, std::uint64_t device, std::uint64_t inode) {
  const std::size_t colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  const auto number = [](std::string_view digits, std::uint64_t* out) {
    const char* end = digits.data() + digits.size();
    auto [at, ec] = std::from_chars(digits.data(), end, *out);
    return !digits.empty() && ec == std::errc() && at == end;
  };
  std::uint64_t dev = 0, ino = 0;
  return number(journal_stream.substr(0, colon), &dev) &&
         number(journal_stream.substr(colon + 1), &ino) && dev == device && ino == inode;
}

std::string_view JournalPriority(Level l) {
  switch (l) {
    case Level::kDebug: return "<7>";
    case Level::kInfo: return "<6>";
    case Level::kWarn: return "<4>";
    case Level::kError: return "<3>";
  }
  return "<3>";
}

void UseJournalPriorities(bool on) { g_journal_priorities = on; }

void StderrSink::Handle(const Record& r) {
  std::string line;
  if (g_journal_priorities.load(std::memory_order_relaxed)) line = JournalPriority(r.level);
  line += FormatLine(r);
  line += '\n';
  if (!t_lines) return WriteStderr(line);
  if (t_lines->size() + line.size() > kBatchBytes) Batch::Flush();
  *t_lines += line;
}

std::shared_ptr<Sink> SetSink(std::shared_ptr<Sink> sink) {
  if (!sink) sink = std::make_shared<StderrSink>();
  SinkSlot& slot = Slot();
  std::lock_guard lock(slot.mu);
  return std::exchange(slot.sink, std::move(sink));
}

std::shared_ptr<Sink> SetFileSink(std::shared_ptr<Sink> sink) {
  SinkSlot& slot = Slot();
  std::lock_guard lock(slot.mu);
  return std::exchange(slot.file, std::move(sink));
}

void Log(Level level, std::string message, std::vector<Attr> attrs) {
  Record r{std::chrono::system_clock::now(), level, std::move(message), std::move(attrs)};
  std::shared_ptr<Sink> sink, file;
  {
    SinkSlot& slot = Slot();
    std::lock_guard lock(slot.mu);
    sink = slot.sink;
    file = slot.file;
  }
  // Outside the lock: a sink may be slow, and may itself log or swap sinks.
  sink->Handle(r);
  if (file) file->Handle(r);
}

std::string FormatLine(const Record& r) {
  // The stamp changes once a second: each thread keeps its last one, so a
  // busy second formats it once rather than once a line.
  struct Stamp {
    std::time_t second = -1;
    char text[80] = {};  // room for any int fields, which keeps -Wformat-truncation quiet
  };
  thread_local Stamp last;
  const std::time_t second = std::chrono::system_clock::to_time_t(r.time);
  if (second != last.second) {
    const std::tm tm = LocalTime(r.time);
    std::snprintf(last.text, sizeof last.text, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    last.second = second;
  }
  std::string out;
  out.reserve(128);
  out.append(last.text).append(" ").append(LevelName(r.level)).append(" ").append(r.message);
  for (const Attr& a : r.attrs) {
    out += ' ';
    AppendText(out, a.key);
    out += '=';
    out += FormatAttrValue(a.value);
  }
  return out;
}

std::string FormatAttrValue(const AttrValue& v) {
  std::string out;
  std::visit(
      [&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          AppendText(out, x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          AppendInt(out, x);
        } else if constexpr (std::is_same_v<T, double>) {
          AppendFloat(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else {
          static_assert(std::is_same_v<T, json::Value>);
          AppendText(out, FormatValue(x));
        }
      },
      v);
  return out;
}

std::string FormatValue(const json::Value& v) {
  std::string out;
  AppendValue(out, v);
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // A run of printable ASCII other than '"' and '\\' (most of any text)
    // is copied as it is, in one piece.
    std::size_t plain = i;
    while (plain < s.size() && s[plain] >= 0x20 && s[plain] < 0x7F && s[plain] != '"' &&
           s[plain] != '\\')
      ++plain;
    if (plain > i) {
      out.append(s, i, plain - i);
      i = plain;
      continue;
    }
    const Utf8Rune r = DecodeUtf8(s.substr(i));
    if (!r.valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    const char32_t c = r.cp;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrint(c)) {
      out.append(s.substr(i, r.size));
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x80) {
            out += "\\x";
            AppendHex(out, c, 2);
          } else if (c < 0x10000) {
            out += "\\u";
            AppendHex(out, c, 4);
          } else {
            out += "\\U";
            AppendHex(out, c, 8);
          }
      }
    }
    i += r.size;
  }
  out += '"';
  return out;
}

bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {  // ASCII, the common case, without decoding
      if (c <= ' ' || c == '=' || c == '"' || c == 0x7F) return true;
      ++i;
      continue;
    }
    const Utf8Rune r = DecodeUtf8(s.substr(i));
    if (!r.valid || r.cp == ' ' || r.cp == '=' || r.cp == '"' || !IsPrint(r.cp)) return true;
    i += r.size;
  }
  return false;
}

}  // namespace base::log
