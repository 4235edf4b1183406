// Structured logging: a record is a level, a fixed message and key/value
// attributes. Records go to one process-wide sink, which can be replaced at
// any time (headless mode writes lines to standard error; the window installs
// its own sink). Logging is safe from any thread.
//
// Never pass a secret as an attribute: callers mask passwords and log
// payloads by size only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace base::log {

enum class Level { kDebug, kInfo, kWarn, kError };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LevelName(Level l);

// An attribute value. A json::Value holds structured data such as the logged
// parameter map.
using AttrValue = std::variant<std::string, std::int64_t, double, bool, json::Value>;

struct Attr {
  std::string key;
  AttrValue value;

  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, std::int64_t v) : key(std::move(k)), value(v) {}
  Attr(std::string k, int v) : key(std::move(k)), value(static_cast<std::int64_t>(v)) {}
  Attr(std::string k, double v) : key(std::move(k)), value(v) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
  Attr(std::string k, json::Value v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, const Error& e) : key(std::move(k)), value(e.text()) {}
};

struct Record {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string message;
  std::vector<Attr> attrs;
};

// Receives every record. Handle may be called from many threads at once;
// implementations serialise what needs it.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Handle(const Record& r) = 0;
};

// Writes FormatLine(r) and a line feed to standard error, one write a line.
class StderrSink : public Sink {
 public:
  void Handle(const Record& r) override;
};

// While a Batch lives on a thread, the stderr sink keeps the lines that
// thread logs and writes them together when the outermost Batch on the
// thread ends, when Flush is called, or sooner, before the kept lines would
// pass 4 KiB (the size a pipe takes in one piece). The server's event loop
// holds one for each round of the handlers that are ready, so the lines of
// the requests it answers in a round cost one write, not three each. Lines
// are unchanged and keep their order; other threads and other sinks are
// not affected.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Writes what this thread's batch holds now: before work that logs on
  // another thread, whose lines must come after these.
  static void Flush();

 private:
  bool outer_;         // the thread's outermost Batch, which keeps the lines
  std::string lines_;  // kept lines, when outer_
};

// Prepares standard error for the log; the program calls it first thing.
// On Windows lines then end in a line feed alone, as everywhere, and reach
// a redirected standard error at once. Elsewhere, when standard error is
// the systemd journal's stream (JournalStreamIs), the stderr sink starts
// each line with its priority for the journal (JournalPriority).
void SetUpStderr();

// Whether journal_stream, the value of JOURNAL_STREAM that systemd sets
// for a unit whose output goes to the journal ("DEVICE:INODE" in decimal),
// names the file of that device and inode: then standard error, of that
// device and inode, is the journal's and not a file or pipe it was
// redirected to since.
bool JournalStreamIs(std::string_view journal_stream, std::uint64_t device, std::uint64_t inode);
// The journal's priority prefix of a line of level l, which it takes as the
// line's priority and strips: "<3>" ERROR, "<4>" WARN, "<6>" INFO, "<7>"
// DEBUG.
std::string_view JournalPriority(Level l);
// Whether the stderr sink writes those prefixes (SetUpStderr sets it).
void UseJournalPriorities(bool on);

// Writes all of text to standard error: one call, continued after a short
// write (a full pipe, a signal). On POSIX without stdio's stream lock (a
// point of contention when many connections log at once): the kernel keeps
// a write's bytes together on pipes (up to 4 KiB) and files alike. On
// Windows one stdio call, which locks the stream for the whole call.
void WriteStderr(std::string_view text);

// Replaces the process-wide sink (nullptr restores the stderr sink) and
// returns the previous one. Records already being handled finish on the old
// sink, which stays alive until they do.
std::shared_ptr<Sink> SetSink(std::shared_ptr<Sink> sink);

// A second process-wide sink that receives every record as well, whatever
// the sink of SetSink is: the log file (log_file.h), beside standard error
// or the window's log view. nullptr removes it; returns the previous one.
std::shared_ptr<Sink> SetFileSink(std::shared_ptr<Sink> sink);

// Whether a run keeps a log file: on Windows always (the windowed program's
// standard error reaches no one, with its window or without); elsewhere
// only with the window, since headless the service manager keeps standard
// error (the journal).
bool KeepsLogFile(bool window);

void Log(Level level, std::string message, std::vector<Attr> attrs = {});
inline void Info(std::string message, std::vector<Attr> attrs = {}) {
  Log(Level::kInfo, std::move(message), std::move(attrs));
}
inline void Warn(std::string message, std::vector<Attr> attrs = {}) {
  Log(Level::kWarn, std::move(message), std::move(attrs));
}
inline void Error(std::string message, std::vector<Attr> attrs = {}) {
  Log(Level::kError, std::move(message), std::move(attrs));
}

// The headless line: "2026/12/16 14:03:07 INFO Command OK cmd=ping total=12"
// (local time), without a line feed. Attributes follow as key=value pairs.
std::string FormatLine(const Record& r);

// The text of one attribute value as written after "key=": strings that are
// empty or hold a space, '=', '"', a control character or an unprintable
// character are quoted with backslash escapes; other values use their plain
// text form (see FormatValue).
std::string FormatAttrValue(const AttrValue& v);

// Plain text form of a structured value: maps as "map[k:v k2:v2]" with keys
// in byte order, lists as "[a b]", strings unquoted, null as "<nil>", numbers
// as the shortest digits that read back, in exponent form (at least two
// exponent digits, with sign) when the decimal exponent is below -4 or at
// least 6: 9100, 123456, 1e+06, 1.5e-05, 0.0001.
std::string FormatValue(const json::Value& v);

// Quotes s in double quotes with backslash escapes (\" \\ \n \t \xNN for
// bytes that are not valid UTF-8, \uNNNN for unprintable characters).
std::string Quote(std::string_view s);

// True when an attribute text must be quoted (see FormatAttrValue).
bool NeedsQuoting(std::string_view s);

}  // namespace base::log
