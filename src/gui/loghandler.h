// The window's log sink and its log view.
//
// LogHandler turns each record into one line ("14:03:07 [INFO] Command OK
// cmd=ping total=12", two spaces before the first attribute) and hands it to
// a callback. Formatting runs on the logging thread; the handler's lock
// covers only the callback, so lines reach it in the order in which the
// logging threads took the lock. The window's callback posts the line to the
// UI thread without waiting; only the UI thread touches the LogView.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace gui {

// The line for one record, in local time, without a line feed.
std::string FormatLogLine(const base::log::Record& r);

class LogHandler : public base::log::Sink, public std::enable_shared_from_this<LogHandler> {
 public:
  using Callback = std::function<void(const std::string& line)>;

  explicit LogHandler(Callback onLog) : on_log_(std::move(onLog)) {}

  // Every level is shown, DEBUG included.
  bool Enabled(base::log::Level) const { return true; }
  // Formats r and passes the line to the callback (dropped when there is
  // none). Never fails; a throwing callback loses only its own line.
  void Handle(const base::log::Record& r) override;
  // Attributes and groups of derived loggers never reach a line: both
  // return this same handler.
  std::shared_ptr<LogHandler> WithAttrs(const std::vector<base::log::Attr>& attrs);
  std::shared_ptr<LogHandler> WithGroup(std::string_view name);

  // One line of plain (unstructured) log output: an INFO record whose
  // message is text without its trailing line feed, with no attributes.
  void HandlePlain(std::string_view text);

 private:
  std::mutex mu_;  // serialises the callback
  Callback on_log_;
};

std::shared_ptr<LogHandler> NewLogHandler(LogHandler::Callback onLog);

// Makes handler the process-wide log sink and routes std::clog, the
// process's plain log stream, into it line by line; the destructor puts the
// previous sink and stream buffer back.
class LogHandlerInstall {
 public:
  explicit LogHandlerInstall(std::shared_ptr<LogHandler> handler);
  ~LogHandlerInstall();
  LogHandlerInstall(const LogHandlerInstall&) = delete;
  LogHandlerInstall& operator=(const LogHandlerInstall&) = delete;

 private:
  // Unbuffered, so that every character reaches it under its own lock; each
  // thread collects its own line until the line feed.
  class PlainBuf : public std::streambuf {
   public:
    explicit PlainBuf(std::shared_ptr<LogHandler> h) : handler_(std::move(h)) {}

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    std::shared_ptr<LogHandler> handler_;
  };

  std::shared_ptr<base::log::Sink> previous_;
  PlainBuf buf_;
  std::streambuf* previous_clog_ = nullptr;
};

// The text of the Logs tab: the lines since the window opened or the last
// Clear, newest last. To keep a hub that runs for months in bounded memory
// it retains the newest kMaxLines lines, each cut to at most kMaxLineBytes
// (at a character boundary, marked with "…"). UI thread only.
// A line's level, from its "[LEVEL]" (INFO+2 is INFO's); a line without
// one is INFO, as plain log output is.
enum class LineLevel { kDebug, kInfo, kWarn, kError };
LineLevel LevelOf(std::string_view line);

// The Logs tab's level filter, in its order: every line, WARN and ERROR
// lines, ERROR lines.
inline const std::vector<std::string> kLevelFilters = {"All levels", "WARN and ERROR",
                                                       "ERROR only"};

class LogView {
 public:
  static constexpr std::size_t kMaxLines = 2000;
  static constexpr std::size_t kMaxLineBytes = 4096;

  // One of kLevelFilters; the view shows the lines it passes (Copy all
  // still copies every line).
  std::string filter = kLevelFilters[0];
  bool Shows(std::string_view line) const;

  void Append(std::string line);
  void Clear();
  const std::deque<std::string>& Lines() const { return lines_; }
  // The whole content as one text, each line ending with a line feed.
  std::string Text() const;
  // Set by Append; the drawing code scrolls to the end and resets it.
  bool scrollToEnd = false;
  // Where the log file is kept ("Open log folder"); empty: no such button.
  std::filesystem::path folder;

 private:
  std::deque<std::string> lines_;
};

}  // namespace gui
