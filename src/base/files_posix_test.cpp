/*
 * Runs the base::files helpers against a real POSIX file system: whole-file reads, atomic
 * replacement, change stamps, temporary files, owner-only creation and the choice of state
 * directory. The tests that write files do so in a TempDir of their own, so no test depends on
 * what another left behind. What they do share is process-wide state: the fixture changes the
 * umask and the last test changes the environment, and both put the old values back.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "base/files_platform.h"
#include "support/temp_dir.h"

namespace base::files {
namespace {
namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::TempDir;
constexpr std::uint64_t kBig = 1 << 30;

TEST(FilesTest, ReadIfExistsTellsMissingFromUnreadable) {
  TempDir dir;
  // The result has two layers: the outer one says whether the read worked, the inner one whether
  // there was a file. A missing file is a success with nothing in it.
  auto missing = ReadIfExists(dir / "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  fs::create_directory(dir / "adir");
  auto isdir = ReadIfExists(dir / "adir");
  ASSERT_FALSE(isdir);
  EXPECT_NE(isdir.error().text().find((dir / "adir").string()), std::string::npos);

  // The length of 3 keeps the NUL; built from the bare literal, the string would end after "a" and
  // the test would not notice a read that stops at a NUL.
  testsupport::WriteAll(dir / "f", std::string("a\0b", 3));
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
  // st_mode also carries the file type: a regular file with mode 0600 reads 0100600, and the mask
  // leaves the 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  int entries = 0;
  // The iterator skips only "." and "..", so a leftover temporary file with a leading dot would be
  // counted too.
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
  testsupport::WriteAll(dir / "plain", "x");
  EXPECT_FALSE(WriteAtomic(dir / "plain/conf.json", "new"));
  EXPECT_EQ(ReadAll(dir / "plain"), "x");
  // Refused by the caller's last look, after the data is on disk: the old
  // file stays and the refusal is the result.
  fs::path seen;
  // seen stays empty unless the hook runs, so comparing it with the target shows that the write
  // got as far as the flush and was not refused up front.
  testing::ScopedBeforeFlush hook([&](const fs::path& p) { seen = p; });
  const auto refuse = [] { return Status(Fail("changed meanwhile")); };
  auto s = WriteAtomic(dir / "plain", "new", Links::kReplace, refuse);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "changed meanwhile");
  EXPECT_EQ(seen, dir / "plain");
  EXPECT_EQ(ReadAll(dir / "plain"), "x");
  entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  // conf.json and plain; a temporary file left by any of the three failed writes would make it
  // more.
  EXPECT_EQ(entries, 2);
}

TEST(FilesTest, WriteAtomicFailureKeepsOldContent) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  TempDir dir;
  fs::path p = dir / "conf.json";
  ASSERT_TRUE(WriteAtomic(p, "old"));
  // Creating or renaming an entry needs write permission on the directory, not on the file, so
  // this stops the replacement although conf.json itself stays writable.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  // EXPECT rather than ASSERT, so that the permissions are restored even when this fails; entries
  // can't be removed from a directory that is not writable.
  EXPECT_FALSE(WriteAtomic(p, "new"));
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(ReadAll(p), "old");
}

TEST(FilesTest, WriteAtomicFollowsLinksWhenAsked) {
  TempDir dir;
  fs::create_directories(dir / "real");
  // A relative target counts from the link's own folder, not the working directory. real/conf.json
  // does not exist yet, so following the chain must also cope with a dangling end.
  fs::create_symlink("real/conf.json", dir / "link1");
  fs::create_symlink(dir / "link1", dir / "link2");  // a chain, one absolute
  ASSERT_TRUE(WriteAtomic(dir / "link2", "through", Links::kFollow));
  EXPECT_TRUE(fs::is_symlink(dir / "link2"));
  EXPECT_TRUE(fs::is_symlink(dir / "link1"));
  EXPECT_EQ(ReadAll(dir / "real/conf.json"), "through");
  // With kReplace the rename lands on link2 itself, which becomes a plain file; the old target
  // keeps "through".
  ASSERT_TRUE(WriteAtomic(dir / "link2", "over", Links::kReplace));
  EXPECT_FALSE(fs::is_symlink(dir / "link2"));
  EXPECT_EQ(ReadAll(dir / "real/conf.json"), "through");

  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  auto s = WriteAtomic(dir / "loop-a", "x", Links::kFollow);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text().find("loop-a: "), std::string::npos) << s.error().text();
}

TEST(FilesTest, WriteAtomicRemovesEarlierVersionsStaleTemporaryFiles) {
  TempDir dir;
  const fs::path p = dir / "conf.json";
  const fs::path old_stale = dir / ".conf.json.tmp-1234567890";
  const fs::path old_fresh = dir / ".conf.json.tmp-42";  // maybe still being written
  const fs::path other = dir / ".other.json.tmp-1";
  // One file for each condition: old_stale has the target's prefix and is old, old_fresh has the
  // prefix but is new, other is old but belongs to another target. Only the first may go.
  for (const fs::path& f : {old_stale, old_fresh, other}) testsupport::WriteAll(f, "secret");
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(old_stale, hour_ago);
  fs::last_write_time(other, hour_ago);
  ASSERT_TRUE(WriteAtomic(p, "new"));
  EXPECT_FALSE(fs::exists(old_stale));
  EXPECT_TRUE(fs::exists(old_fresh));
  EXPECT_TRUE(fs::exists(other));
}

TEST(FilesTest, ReadIfChangedSkipsOnlyASettledUnchangedFile) {
  TempDir dir;
  const fs::path p = dir / "f";
  testsupport::WriteAll(p, "one");
  auto fresh = ReadIfChanged(p, std::nullopt, 100);
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_FALSE((*fresh)->settled);  // just written
  EXPECT_EQ((*fresh)->data, "one");
  // Putting the modification time back does not make a file settled: its
  // change time moved.
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto backdated = ReadIfChanged(p, std::nullopt, 100);
  ASSERT_TRUE(backdated && *backdated);
  EXPECT_FALSE((*backdated)->settled);

  // A file of the system, unchanged since it was installed (not the
  // accounts, which the SMB tests' fixture may be adding to meanwhile).
  auto settled = ReadIfChanged("/usr/lib/os-release", std::nullopt, kBig);
  ASSERT_TRUE(settled && *settled);
  ASSERT_TRUE((*settled)->settled);
  auto again = ReadIfChanged("/usr/lib/os-release", (*settled)->stamp, kBig);
  // The outer optional is still filled for an unchanged file, since an empty one would mean that
  // the file is missing; only data is left out.
  ASSERT_TRUE(again && *again);
  EXPECT_FALSE((*again)->data.has_value());  // not read
  EXPECT_EQ((*again)->stamp, (*settled)->stamp);

  // The file holds the 3 bytes of "one", one more than the bound.
  auto big = ReadIfChanged(p, std::nullopt, 2);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "read " + p.string() + ": file larger than 2 bytes");
  auto endless = ReadIfChanged("/dev/zero", std::nullopt, 4096);
  ASSERT_FALSE(endless);  // no size to go by: the read stops at the bound
  EXPECT_NE(endless.error().text().find("larger than 4096 bytes"), std::string::npos);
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
    // A write after Close must report failure, not lose the data silently.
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

// Files that hold secrets (the log, the settings' temporary file) are the
// owner's alone from the moment they exist: another user who opened one
// in the moment before a later chmod would keep reading it. Checked with
// a umask that takes nothing away.
class OwnerOnlyFromTheStart : public ::testing::Test {
 protected:
  // With a umask of 077 a file created with 0666 would still come out as 0600 and hide the
  // mistake; with 0 the mode asked for is the mode seen.
  void SetUp() override { old_ = ::umask(0); }
  void TearDown() override { ::umask(old_); }
  static unsigned Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Unlike 0777, this mask also keeps the setuid, setgid and sticky bits. If stat fails, st is
    // still zeroed and the mode is 0, which matches no expectation here.
    return st.st_mode & 07777;
  }
  TempDir dir;
  mode_t old_ = 0;
};

TEST_F(OwnerOnlyFromTheStart, PrivateAppendCreatesNarrowsAndAppends) {
  const auto p = dir / "hub.log";
  {
    auto f = OpenPrivateForAppend(p);
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_EQ(Mode(p), 0600u);  // before anything else touched it
    // The text may wait in the stream's buffer until the file is closed, so the block ends before
    // the content is read back.
    std::fputs("one\n", f->get());
  }
  // Widens the existing file, so that the second open has something to narrow: creation flags
  // alone don't change the mode of a file that is already there.
  ASSERT_EQ(::chmod(p.c_str(), 0664), 0);
  {
    auto f = OpenPrivateForAppend(p);
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_EQ(Mode(p), 0600u);
    std::fputs("two\n", f->get());
  }
  EXPECT_EQ(ReadAll(p), "one\ntwo\n");
  auto bad = OpenPrivateForAppend(dir / "missing" / "hub.log");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find((dir / "missing" / "hub.log").string()), std::string::npos);
}

TEST_F(OwnerOnlyFromTheStart, TemporaryFilesAreCreatedOwnerOnly) {
  const auto p = dir / "tmp";
  auto f = detail::CreateNew(p, p);
  ASSERT_TRUE(f && *f);
  EXPECT_EQ(Mode(p), 0600u);
  std::fclose(*f);
}

TEST(FilesTest, StateDirFollowsXdgThenHome) {
  struct {
    const char* xdg;   // nullptr: not set
    const char* home;  // nullptr: not set
    std::string want;
  } cases[] = {
      {"/x/state", "/home/u", "/x/state/varend-hub"},
      {"relative", "/home/u", "/home/u/.local/state/varend-hub"},
      {"", "/home/u", "/home/u/.local/state/varend-hub"},
      {nullptr, "/home/u", "/home/u/.local/state/varend-hub"},
      {nullptr, nullptr, ""},
  };
  const char* old_xdg = std::getenv("XDG_STATE_HOME");
  const char* old_home = std::getenv("HOME");
  // setenv and unsetenv may invalidate what getenv returned, so the values are copied first;
  // afterwards the old pointers serve only to tell unset from set.
  const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  auto put = [](const char* name, const char* v) {
    if (v) ::setenv(name, v, 1);
    else ::unsetenv(name);
  };
  for (const auto& c : cases) {
    put("XDG_STATE_HOME", c.xdg);
    put("HOME", c.home);
    // A relative or empty XDG_STATE_HOME counts as unset: "relative" with home /home/u gives
    // /home/u/.local/state/varend-hub. With neither variable the path is empty.
    EXPECT_EQ(StateDir().string(), c.want) << (c.xdg ? c.xdg : "(unset)");
  }
  // A variable that was unset is removed again, not left as an empty string.
  put("XDG_STATE_HOME", old_xdg ? saved_xdg.c_str() : nullptr);
  put("HOME", old_home ? saved_home.c_str() : nullptr);
}

}  // namespace
}  // namespace base::files
