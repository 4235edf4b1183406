/*
 * Checks the parts of the log that need POSIX: FormatLine in a time zone set by the test, and the
 * permission bits of the file that FileSink opens. The zone test uses a fixed instant, so whole
 * lines can be compared; the file tests log one record and then ask stat for the mode.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "base/log.h"
#include "base/log_file.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace base::log {
namespace {

using json::Object;
using json::Value;
using testsupport::ZoneScope;

TEST(LogFormatLine, LocalTimeLevelMessageAndAttributes) {
  // A POSIX zone string counts its offset westward, so minus three lies east. 22:07:08 UTC on 4
  // January becomes 01:07:08 on the 5th, which makes the date roll over too.
  ZoneScope zone("XXX-3");  // three hours east of UTC
  using namespace std::chrono;
  // The 999 ms must be cut off, not rounded up: the line still shows second 08.
  const auto utc = sys_days{year{2026} / January / 4} + 22h + 7min + 8s + 999ms;

  Record r{utc, Level::kInfo, "Command OK", {}};
  r.attrs.emplace_back("cmd", "ping");
  r.attrs.emplace_back("total", 12);
  EXPECT_EQ(FormatLine(r), "2026/01/05 01:07:08 INFO Command OK cmd=ping total=12");

  Record e{utc, Level::kError, "Command failed", {}};
  e.attrs.emplace_back("cmd", "print");
  e.attrs.emplace_back("error", base::Error("dial tcp: connection refused"));
  e.attrs.emplace_back("params", Value(Object{{"printer", "Front Desk"}}));
  // Keys follow the quoting rule of values: this one has a space, and its empty value becomes a
  // pair of quotes.
  e.attrs.emplace_back("odd key", "");
  EXPECT_EQ(FormatLine(e),
            "2026/01/05 01:07:08 ERROR Command failed cmd=print "
            "error=\"dial tcp: connection refused\" params=\"map[printer:Front Desk]\" "
            "\"odd key\"=\"\"");

  Record bare{utc, Level::kWarn, "Shutting down...", {}};
  EXPECT_EQ(FormatLine(bare), "2026/01/05 01:07:08 WARN Shutting down...");
  bare.level = Level::kDebug;
  EXPECT_EQ(FormatLine(bare), "2026/01/05 01:07:08 DEBUG Shutting down...");
}

// The log file is its owner's alone, as the settings file is.
TEST(LogFile, IsReadableByItsOwnerOnly) {
  testsupport::TempDir dir;
  FileSink sink(dir / "hub.log");
  sink.Handle(Record{std::chrono::system_clock::now(), Level::kInfo, "Starting server", {}});
  struct stat st {};
  ASSERT_EQ(::stat((dir / "hub.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A log file an older hub left readable by others is narrowed when it is
// next opened, and keeps its lines.
TEST(LogFile, AnExistingFileOpenToOthersIsMadeTheOwnersAlone) {
  testsupport::TempDir dir;
  const auto p = dir / "hub.log";
  testsupport::WriteAll(p, "old line\n");
  // Sets the mode outright, so the starting point does not depend on the umask.
  ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  FileSink(p).Handle(Record{std::chrono::system_clock::now(), Level::kInfo, "Starting server", {}});
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(testsupport::ReadAll(p).starts_with("old line\n"));
}

}  // namespace
}  // namespace base::log
