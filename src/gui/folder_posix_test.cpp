#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <string>

#include "gui/folder.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace gui {
namespace {

// Swaps PATH for the test's own directory of stand-ins.
class PathScope {
 public:
  explicit PathScope(const std::string& path) : old_(std::getenv("PATH")) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    saved_ = old_ ? old_ : "";
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathScope() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  const char* old_;
  std::string saved_;
};

void OpenAndWait(const std::filesystem::path& dir) {
  std::promise<void> ended;
  OpenFolder(dir, [&] { ended.set_value(); });
  // OpenFolder calls done last, after any error is logged, so the records are complete once this
  // returns; the wait also keeps the captured promise alive.
  ended.get_future().wait();
}

TEST(OpenFolder, RunsTheOpenerOnTheFolderMadeFirst) {
  testsupport::TempDir bin, state;
  const auto seen = bin / "seen";
  // The script writes each argument followed by "|", so a folder name with a space must still
  // arrive as one argument. It exits with 3 only if the folder already exists.
  testsupport::WriteAll(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen.string() +
                                              "'\n[ -d \"$1\" ] && exit 3\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  PathScope path(bin.path().string() + ":/usr/bin:/bin");
  auto rec = testsupport::LogRecorder::Install();
  const auto dir = state / "varend hub";
  OpenAndWait(dir);
  EXPECT_EQ(testsupport::ReadAll(seen), dir.string() + "|");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(rec->Records().empty());  // an exit status is no failure
  rec->Uninstall();
}

TEST(OpenFolder, AnOpenerThatCannotStartIsLogged) {
  testsupport::TempDir empty, state;
  PathScope path(empty.path().string());
  auto rec = testsupport::LogRecorder::Install();
  OpenAndWait(state.path());
  auto records = rec->Records();
  rec->Uninstall();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Cannot open the log folder");
  EXPECT_EQ(records[0].level, base::log::Level::kError);
}

}  // namespace
}  // namespace gui
