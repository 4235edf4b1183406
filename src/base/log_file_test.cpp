/*
 * Runs FileSink on real files in a temporary directory and reads them back from disk. Expected
 * lines come from FormatLine on the same Record, so the current time can be used without a fixed
 * clock. Several tests read while their sink still has the file open, which works because Handle
 * flushes each line. The last test goes through the process-wide sinks instead and has to put both
 * back.
 */
#include "base/log_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/temp_dir.h"

namespace base::log {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::TempDir;

Record At(std::string message, std::vector<Attr> attrs = {}) {
  return Record{std::chrono::system_clock::now(), Level::kInfo, std::move(message),
                std::move(attrs)};
}

std::vector<std::string> Lines(const fs::path& p) {
  const std::string text = ReadAll(p);
  std::vector<std::string> out;
  for (std::string_view l : SplitLines(text)) out.emplace_back(l);
  return out;
}

TEST(LogFile, LinesAsStandardErrorHasThemAppendedAcrossRuns) {
  TempDir dir;
  const fs::path p = dir / "state" / "hub.log";  // the directory is made
  const Record first = At("Starting server", {{"addr", "127.0.0.1:5000"}});
  const Record second = At("Command OK", {{"cmd", "ping"}, {"total", 12}});
  // Each temporary sink dies at the end of its statement and closes the file, so the second one
  // has to open what the first left.
  FileSink(p).Handle(first);
  FileSink(p).Handle(second);  // a later run appends
  EXPECT_THAT(Lines(p), ::testing::ElementsAre(FormatLine(first), FormatLine(second)));
}

TEST(LogFile, RotatesBySizeKeepingTheNewestGenerations) {
  TempDir dir;
  const fs::path p = dir / "hub.log";
  // The added one is the line feed; two-digit numbers keep the lines equally long.
  const std::size_t line = FormatLine(At("Line 00")).size() + 1;
  FileSink sink(p, Rotation{3 * line, 2});
  for (int i = 0; i < 14; ++i)
    sink.Handle(At("Line " + std::string(i < 10 ? "0" : "") + std::to_string(i)));

  auto messages = [](const fs::path& f) {
    std::vector<std::string> out;
    for (const auto& l : Lines(f)) out.push_back(l.substr(l.find("Line ")));
    return out;
  };
  // Three lines a file; the current one, then .1, then .2; .3 is gone.
  EXPECT_THAT(messages(p), ::testing::ElementsAre("Line 12", "Line 13"));
  EXPECT_THAT(messages(dir / "hub.log.1"), ::testing::ElementsAre("Line 09", "Line 10", "Line 11"));
  EXPECT_THAT(messages(dir / "hub.log.2"), ::testing::ElementsAre("Line 06", "Line 07", "Line 08"));
  EXPECT_FALSE(fs::exists(dir / "hub.log.3"));
  for (const auto& f : {p, dir / "hub.log.1", dir / "hub.log.2"})
    EXPECT_LE(fs::file_size(f), 3 * line);
}

// A place that cannot take the file loses lines, never the program, and is
// written again once it can.
TEST(LogFile, AFileThatCannotBeOpenedIsTriedAgain) {
  TempDir dir;
  const fs::path p = dir / "hub.log";
  fs::create_directory(p);  // a directory where the file should be
  FileSink sink(p);
  sink.Handle(At("Lost"));
  fs::remove(p);
  const Record kept = At("Kept");
  sink.Handle(kept);
  EXPECT_THAT(Lines(p), ::testing::ElementsAre(FormatLine(kept)));
}

TEST(LogFile, TheFileSinkGetsEveryRecordBesideTheMainSink) {
  TempDir dir;
  auto file = std::make_shared<FileSink>(dir / "hub.log");
  struct Count : Sink {
    int n = 0;
    void Handle(const Record&) override { ++n; }
  };
  auto main_sink = std::make_shared<Count>();
  auto previous = SetSink(main_sink);
  auto previous_file = SetFileSink(file);
  Info("Command OK", {{"cmd", "ping"}});
  // Both sinks are put back before the checks, since a failed ASSERT leaves the test at once.
  SetFileSink(previous_file);
  SetSink(previous);
  Info("Not in the file");
  EXPECT_EQ(main_sink->n, 1);
  auto lines = Lines(dir / "hub.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" INFO Command OK cmd=ping"));
}

}  // namespace
}  // namespace base::log
