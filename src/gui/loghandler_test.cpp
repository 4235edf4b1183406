/*
 * Checks the line format, the handler, its installation and the log view, mostly by comparing
 * finished lines. Records built by hand carry the time from At140307, so their expected text can
 * include the clock; lines stamped with the current time are compared by their ending or with the
 * time cut off. The installation test alters process-wide state, the log sink and std::clog, and
 * relies on a scope to restore it before the last writes. The LogView tests need no handler, since
 * they append lines directly.
 */
#include "gui/loghandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <iostream>
#include <thread>

namespace gui {
namespace {

namespace log = base::log;
using ::testing::ElementsAre;

// 14:03:07 local time on some day.
std::chrono::system_clock::time_point At140307() {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so month 11 is December.
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 16;
  tm.tm_hour = 14;
  tm.tm_min = 3;
  tm.tm_sec = 7;
  // A negative value lets mktime work out whether daylight saving applies. As mktime reads the
  // fields as local time and FormatLogLine converts back to local time, the clock shows 14:03:07
  // in whatever zone the test runs.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(FormatLogLine, Table) {
  // The keys are deliberately out of order, as the expected text lists them sorted. The values
  // cover the plain forms: 9100.0 becomes 9100, 1e6 becomes 1e+06 and nullptr becomes <nil>.
  base::json::Object params{
      {"name", "x y"}, {"port", 9100.0}, {"big", 1e6}, {"on", true}, {"none", nullptr}};
  struct Row {
    const char* name;
    log::Level level;
    std::string message;
    std::vector<log::Attr> attrs;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"no attributes: head only, no trailing space",
       log::Level::kInfo,
       "Shutting down...",
       {},
       "14:03:07 [INFO] Shutting down..."},
      {"two spaces before the first attribute",
       log::Level::kInfo,
       "Command OK",
       {{"cmd", "ping"}, {"total", 12}},
       "14:03:07 [INFO] Command OK  cmd=ping total=12"},
      {"empty text value",
       log::Level::kInfo,
       "Command received",
       {{"payload", ""}},
       "14:03:07 [INFO] Command received  payload="},
      {"texts unquoted",
       log::Level::kError,
       "Server error",
       {{"error", base::Error("listen tcp 127.0.0.1:1: bind: address in use")}},
       "14:03:07 [ERROR] Server error  error=listen tcp 127.0.0.1:1: bind: address in use"},
      {"map in key order with plain numbers, booleans and nil",
       log::Level::kInfo,
       "M",
       {{"params", base::json::Value(params)}},
       "14:03:07 [INFO] M  params=map[big:1e+06 name:x y none:<nil> on:true port:9100]"},
      {"debug and warn levels",
       log::Level::kDebug,
       "D",
       {{"b", false}},
       "14:03:07 [DEBUG] D  b=false"},
      {"warn", log::Level::kWarn, "W", {{"d", 0.5}}, "14:03:07 [WARN] W  d=0.5"},
  };
  for (const Row& row : rows) {
    // Adds the row's name to a failure message, since all rows share the one EXPECT_EQ, which lets
    // the remaining rows run.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FormatLogLine({At140307(), row.level, row.message, row.attrs}), row.want);
  }
}

TEST(LogHandler, PassesEachLineToTheCallback) {
  std::vector<std::string> lines;
  auto h = NewLogHandler([&](const std::string& l) { lines.push_back(l); });
  EXPECT_TRUE(h->Enabled(log::Level::kDebug));
  EXPECT_TRUE(h->Enabled(log::Level::kError));
  // Compares the shared pointers, so this passes only for the same handler object, not for an
  // equal copy.
  EXPECT_EQ(h->WithAttrs({{"k", "v"}}), h);
  EXPECT_EQ(h->WithGroup("g"), h);
  h->Handle({At140307(), log::Level::kInfo, "A", {{"k", "v"}}});
  h->HandlePlain("plain text\n");
  h->HandlePlain("no line feed");
  // ASSERT rather than EXPECT: with fewer lines, the indexing below would run past the end.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "14:03:07 [INFO] A  k=v");
  // HandlePlain stamps the current time, so only the end of the line is predictable.
  EXPECT_THAT(lines[1], ::testing::EndsWith(" [INFO] plain text"));
  EXPECT_THAT(lines[2], ::testing::EndsWith(" [INFO] no line feed"));
}

TEST(LogHandler, WithoutCallbackOrWithAFailingOneNothingBreaks) {
  auto none = NewLogHandler(nullptr);
  none->Handle({At140307(), log::Level::kInfo, "dropped", {}});
  auto failing = NewLogHandler([](const std::string&) { throw std::runtime_error("x"); });
  failing->Handle({At140307(), log::Level::kInfo, "lost", {}});
  // Getting here is the check: an exception leaving Handle would have failed the test earlier.
  SUCCEED();
}

// Installed, the handler receives the process's records and its plain log
// stream (std::clog), line by line from each thread; removed, neither.
TEST(LogHandlerInstall, RoutesRecordsAndPlainLinesUntilRemoved) {
  std::mutex mu;
  std::vector<std::string> lines;
  auto h = NewLogHandler([&](const std::string& l) {
    std::lock_guard lock(mu);
    // In "14:03:07 [INFO] x" the first space is at index 8, so the text kept starts at the
    // bracket.
    lines.push_back(l.substr(l.find(' ') + 1));  // without the time
  });
  {
    // Lives only to the end of this block, so the two writes after it go to the previous sink and
    // stream buffer.
    LogHandlerInstall install(h);
    log::Info("Structured", {{"a", 1}});
    // Several writes but one expected line: the pieces collect until the line feed.
    std::clog << "plain " << 42 << "\n";
    // Joining at once makes this line arrive last, which the ordered ElementsAre depends on.
    std::thread([] { std::clog << "from a thread\n"; }).join();
  }
  log::Info("Not shown");
  std::clog << "not shown either\n";
  std::lock_guard lock(mu);
  EXPECT_THAT(lines,
              ElementsAre("[INFO] Structured  a=1", "[INFO] plain 42", "[INFO] from a thread"));
}

TEST(LogView, AppendClearAndText) {
  LogView v;
  v.Append("one");
  v.Append("two");
  EXPECT_EQ(v.Text(), "one\ntwo\n");
  EXPECT_TRUE(v.scrollToEnd);
  v.Clear();
  EXPECT_EQ(v.Text(), "");
  v.Append("three");
  EXPECT_THAT(v.Lines(), ElementsAre("three"));
}

TEST(LogView, KeepsTheNewestLinesAndCutsLongOnes) {
  LogView v;
  // Appends 0 to 2004; the limit of 2000 pushes out 0 to 4, leaving "5" at the front.
  for (std::size_t i = 0; i < LogView::kMaxLines + 5; ++i) v.Append(std::to_string(i));
  ASSERT_EQ(v.Lines().size(), LogView::kMaxLines);
  EXPECT_EQ(v.Lines().front(), "5");
  EXPECT_EQ(v.Lines().back(), std::to_string(LogView::kMaxLines + 4));

  // A long line of two-byte characters is cut at a character boundary.
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += "\xC3\xA9";
  v.Append(wide);
  const std::string& cut = v.Lines().back();
  // The 6000 bytes are first limited to 4093. Byte 4093 is the second half of a character, so the
  // cut falls to 4092, and the three-byte ellipsis brings the line to 4095.
  EXPECT_LE(cut.size(), LogView::kMaxLineBytes);
  EXPECT_THAT(cut, ::testing::EndsWith("\xC3\xA9\xE2\x80\xA6"));
  EXPECT_EQ((cut.size() - 3) % 2, 0u);
}

TEST(LogView, LevelsAndTheLevelFilter) {
  struct Case {
    std::string line;
    LineLevel level;
  };
  const Case cases[] = {
      {"14:03:07 [INFO] Command OK  cmd=ping", LineLevel::kInfo},
      {"14:03:07 [INFO+2] odd", LineLevel::kInfo},
      {"14:03:07 [WARN] Slow printer", LineLevel::kWarn},
      {"14:03:07 [ERROR] Server error  error=x", LineLevel::kError},
      {"14:03:07 [DEBUG] detail", LineLevel::kDebug},
      {"a plain line [ERROR] inside", LineLevel::kInfo},  // not the line's level
  };
  for (const Case& c : cases) EXPECT_EQ(LevelOf(c.line), c.level) << c.line;

  LogView v;
  std::vector<std::size_t> shown;
  for (const std::string& f : kLevelFilters) {
    v.filter = f;
    std::size_t n = 0;
    // Shows returns a bool, which adds 1 for a line that passes and 0 otherwise.
    for (const Case& c : cases) n += v.Shows(c.line);
    shown.push_back(n);
  }
  // All six lines pass the first filter, WARN and ERROR the second, ERROR alone the third. The
  // plain line with "[ERROR]" inside counts as INFO, so the last two leave it out.
  EXPECT_EQ(shown, (std::vector<std::size_t>{6, 2, 1}));
}

}  // namespace
}  // namespace gui
