#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/test_util.h"

namespace base::files {
namespace {
namespace fs = std::filesystem;
using base::testing::ReadAll;
using base::testing::TempDir;

TEST(FilesTest, ReadIfExistsTellsMissingFromUnreadable) {
  TempDir dir;
  auto missing = ReadIfExists(dir / "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  fs::create_directory(dir / "adir");
  auto isdir = ReadIfExists(dir / "adir");
  ASSERT_FALSE(isdir);
  EXPECT_NE(isdir.error().text().find((dir / "adir").string()), std::string::npos);

  base::testing::WriteAll(dir / "f", std::string("a\0b", 3));
  auto f = ReadIfExists(dir / "f");
  ASSERT_TRUE(f && f->has_value());
  EXPECT_EQ(**f, std::string("a\0b", 3));
}

TEST(FilesTest, WriteAtomicReplacesCreatesDirsAndLeavesNoTemp) {
  TempDir dir;
  fs::path p = dir / "sub/deeper/conf.json";
  ASSERT_TRUE(WriteAtomic(p, "first"));
  ASSERT_TRUE(WriteAtomic(p, "second"));
  EXPECT_EQ(ReadAll(p), "second");
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(p.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(FilesTest, WriteAtomicFailureLeavesNoTemporaryFile) {
  TempDir dir;
  // The target is a directory with something in it: the final rename fails.
  fs::create_directories(dir / "conf.json/inside");
  EXPECT_FALSE(WriteAtomic(dir / "conf.json", "new"));
  EXPECT_TRUE(fs::is_directory(dir / "conf.json/inside"));
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  // A parent that is a file: nothing can be created.
  base::testing::WriteAll(dir / "plain", "x");
  EXPECT_FALSE(WriteAtomic(dir / "plain/conf.json", "new"));
  EXPECT_EQ(ReadAll(dir / "plain"), "x");
}

TEST(FilesTest, WriteAtomicFailureKeepsOldContent) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  TempDir dir;
  fs::path p = dir / "conf.json";
  ASSERT_TRUE(WriteAtomic(p, "old"));
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(WriteAtomic(p, "new"));
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(ReadAll(p), "old");
}

TEST(FilesTest, TempFileIsExclusiveAndRemovedWhenAsked) {
  TempDir dir;
  fs::path kept, removed;
  {
    auto a = TempFile::Create(dir.path(), "a4-*.pdf", false);
    auto b = TempFile::Create(dir.path(), "brotherql-*.png", true);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->Write("%PDF"));
    EXPECT_TRUE(a->Close());
    EXPECT_FALSE(a->Write("late"));
    kept = a->path();
    removed = b->path();
    EXPECT_TRUE(kept.filename().string().starts_with("a4-"));
    EXPECT_TRUE(kept.filename().string().ends_with(".pdf"));
    EXPECT_TRUE(fs::exists(removed));
  }
  EXPECT_EQ(ReadAll(kept), "%PDF");
  EXPECT_FALSE(fs::exists(removed));
}

}  // namespace
}  // namespace base::files
