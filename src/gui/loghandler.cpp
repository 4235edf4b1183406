/*
 * Turns log records and text written to std::clog into single lines for a callback, and holds
 * lines for display. While a LogHandlerInstall lives, records go straight to Handle, and clog's
 * characters gather per thread until a line feed, when HandlePlain sends them down the same path
 * as an INFO record. LogView is separate: nothing here feeds it, and it takes no lock. LevelOf
 * reads back the level that FormatLogLine wrote, so the two must agree on the line's layout.
 */
#include "gui/loghandler.h"

#include <cstdio>
#include <iostream>

#include "base/clock.h"
#include "base/utf8.h"

namespace gui {

namespace log = base::log;

namespace {

// The plain text of an attribute value (no quoting, unlike the headless
// line): texts as they are, numbers, booleans and structured values in
// their plain form.
std::string PlainValue(const log::AttrValue& v) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    // Goes through a JSON value so that a number looks the same alone as inside a structured
    // value.
    std::string operator()(double d) const { return log::FormatValue(base::json::Value(d)); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const base::json::Value& j) const { return log::FormatValue(j); }
  };
  return std::visit(Visitor{}, v);
}

// Length of the longest prefix of s within max bytes that does not cut a
// UTF-8 sequence.
std::size_t CutAt(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  // s[n] is the first byte dropped; if it continues a character, the cut moves back to that
  // character's start. With three-byte characters and max 4, s[4] is a continuation byte, so n
  // becomes 3.
  std::size_t n = max;
  while (n > 0 && base::IsUtf8Continuation(s[n])) --n;
  return n;
}

}  // namespace

std::string FormatLogLine(const log::Record& r) {
  std::tm tm = base::LocalTime(r.time);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = clock;
  line += " [";
  line += log::LevelName(r.level);
  line += "] ";
  line += r.message;
  for (std::size_t i = 0; i < r.attrs.size(); ++i) {
    line += i == 0 ? "  " : " ";
    line += r.attrs[i].key;
    line += '=';
    line += PlainValue(r.attrs[i].value);
  }
  return line;
}

void LogHandler::Handle(const log::Record& r) {
  std::string line = FormatLogLine(r);
  // The callback runs with this non-recursive lock held, so it must not log through the same
  // handler.
  std::lock_guard lock(mu_);
  if (!on_log_) return;
  try {
    on_log_(line);
  } catch (...) {
    // A sink must not fail the code that logs.
  }
}

std::shared_ptr<LogHandler> LogHandler::WithAttrs(const std::vector<log::Attr>&) {
  return shared_from_this();
}

std::shared_ptr<LogHandler> LogHandler::WithGroup(std::string_view) { return shared_from_this(); }

void LogHandler::HandlePlain(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  Handle(log::Record{std::chrono::system_clock::now(), log::Level::kInfo, std::string(text), {}});
}

std::shared_ptr<LogHandler> NewLogHandler(LogHandler::Callback onLog) {
  return std::make_shared<LogHandler>(std::move(onLog));
}

namespace {
// Keeps an unfinished line between writes, as one statement on std::clog may arrive in several
// pieces.
thread_local std::string plain_line;
}  // namespace

LogHandlerInstall::PlainBuf::int_type LogHandlerInstall::PlainBuf::overflow(int_type ch) {
  // An eof argument carries no character; not_eof returns a value that does not signal failure.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  char c = traits_type::to_char_type(ch);
  xsputn(&c, 1);
  return ch;
}

std::streamsize LogHandlerInstall::PlainBuf::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) {
    plain_line += s[i];
    if (s[i] == '\n') {
      std::string line;
      line.swap(plain_line);
      handler_->HandlePlain(line);
    }
  }
  return n;
}

LogHandlerInstall::LogHandlerInstall(std::shared_ptr<LogHandler> handler)
    : previous_(log::SetSink(handler)), buf_(handler) {
  // Done last, once buf_ exists, because std::clog keeps only a raw pointer to it.
  previous_clog_ = std::clog.rdbuf(&buf_);
}

LogHandlerInstall::~LogHandlerInstall() {
  // Detaches std::clog before buf_ is destroyed. Nested installs must end in reverse order, or a
  // wrong predecessor is put back.
  std::clog.rdbuf(previous_clog_);
  log::SetSink(previous_);
}

void LogView::Append(std::string line) {
  if (line.size() > kMaxLineBytes) {
    // The ellipsis takes three bytes, so at most 4093 bytes of text are kept to stay within 4096.
    line.resize(CutAt(line, kMaxLineBytes - 3));
    line += "\xE2\x80\xA6";
  }
  lines_.push_back(std::move(line));
  while (lines_.size() > kMaxLines) lines_.pop_front();
  scrollToEnd = true;
}

void LogView::Clear() { lines_.clear(); }

LineLevel LevelOf(std::string_view line) {
  // "HH:MM:SS [LEVEL] message"
  const std::size_t open = line.find(" [");
  // The clock is eight characters long, so a real level's " [" starts at index 8 at the latest; a
  // later one belongs to the message.
  if (open == std::string_view::npos || open > 8) return LineLevel::kInfo;
  const std::string_view level = line.substr(open + 2);
  if (level.starts_with("ERROR")) return LineLevel::kError;
  if (level.starts_with("WARN")) return LineLevel::kWarn;
  if (level.starts_with("DEBUG")) return LineLevel::kDebug;
  return LineLevel::kInfo;
}

bool LogView::Shows(std::string_view line) const {
  // Relies on LineLevel being declared in rising severity. A filter value that matches neither
  // test shows every line.
  if (filter == kLevelFilters[1]) return LevelOf(line) >= LineLevel::kWarn;
  if (filter == kLevelFilters[2]) return LevelOf(line) == LineLevel::kError;
  return true;
}

std::string LogView::Text() const {
  std::string out;
  for (const auto& l : lines_) {
    out += l;
    out += '\n';
  }
  return out;
}

}  // namespace gui
