/*
 * Checks the font store against real files in a temporary home directory. The fixture points HOME
 * there, so FontsDir() lands inside it; tests then plant files, call the store and compare
 * results, error texts and directory contents. HOME belongs to the whole process, so these tests
 * must not run in parallel threads of one process.
 */
#include "fonts/fonts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "support/temp_dir.h"

namespace fonts {
namespace {
namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteAll;

// Every regular file under root with its content, for before/after checks.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Directories are recorded too, so a folder created or removed by mistake also changes the
    // map.
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? ReadAll(e.path()) : "<dir>";
  }
  return out;
}

class FontStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    // Copied at once, since the setenv below may invalidate the pointer that getenv returned.
    if (old) old_home_ = old;
    home_ = tmp_.path() / "home";
    // Only the home directory is made. The fonts directory stays absent until a test or Install
    // creates it, which ListWithoutDirectory relies on.
    fs::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { setenv("HOME", old_home_.c_str(), 1); }
  fs::path Dir() const { return home_ / ".zanto_fonts"; }
  void Put(const std::string& name, const std::string& content) {
    fs::create_directories(Dir());
    WriteAll(Dir() / name, content);
  }

  TempDir tmp_;
  fs::path home_;
  std::string old_home_;
};

TEST(DefaultFontTest, IsTheDejaVuFileBuiltIn) {
  std::string_view f = DefaultFont();
  ASSERT_EQ(f.size(), 759720u);
  // The length 4 is needed because the literal begins with a NUL; without it the expected view
  // would be empty.
  EXPECT_EQ(f.substr(0, 4), std::string_view("\x00\x01\x00\x00", 4));
  EXPECT_EQ(f, ReadAll(HUB_DEFAULT_FONT_FILE));
}

TEST_F(FontStoreTest, FontsDirIsInHome) { EXPECT_EQ(FontsDir(), Dir()); }

TEST_F(FontStoreTest, ResolveEmptyNameGivesBuiltInFont) {
  auto r = Resolve("");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->IsDefault());
  EXPECT_EQ(r->bytes(), DefaultFont());
}

TEST_F(FontStoreTest, ResolveTriesCandidatesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string want;  // file whose content is returned; "" for not found
  };
  // The first four rows each drop the winner of the row before, so the next ending has to answer.
  // The .ttf and .TTF rows need a file system that tells letter case apart.
  const Case cases[] = {
      {"exact name first", {"Roboto", "Roboto.ttf", "Roboto.TTF", "Roboto.otf"}, "Roboto"},
      {"then .ttf", {"Roboto.ttf", "Roboto.TTF", "Roboto.otf"}, "Roboto.ttf"},
      {"then .TTF", {"Roboto.TTF", "Roboto.otf"}, "Roboto.TTF"},
      {"then .otf", {"Roboto.otf"}, "Roboto.otf"},
      {"no .OTF candidate", {"Roboto.OTF"}, ""},
      {"directory is skipped", {"Roboto/", "Roboto.otf"}, "Roboto.otf"},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh directory the "Roboto" file of the first row would answer the later ones as
    // well.
    fs::remove_all(Dir());
    fs::create_directories(Dir());
    for (const std::string& f : c.files) {
      // A trailing slash in the table asks for a directory instead of a file.
      if (f.ends_with("/")) fs::create_directories(Dir() / f);
      else Put(f, "content of " + f);
    }
    auto r = Resolve("Roboto");
    if (c.want.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), "font \"Roboto\" not found in " + Dir().string());
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      // The content names its own file, so this shows which candidate was read.
      EXPECT_EQ(r->bytes(), "content of " + c.want);
    }
  }
}

// "(default)" is only how List shows the built-in font. Resolve gives that font for the empty name
// and looks this one up as a file.
TEST_F(FontStoreTest, ResolveDefaultListNameIsNotAFile) {
  auto r = Resolve("(default)");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "font \"(default)\" not found in " + Dir().string());
}

TEST_F(FontStoreTest, ListWithoutDirectory) {
  EXPECT_THAT(List(), ::testing::ElementsAre("(default)"));
}

TEST_F(FontStoreTest, ListKeepsFontFilesSorted) {
  Put("Zebra.otf", "z");
  Put("notes.txt", "n");
  Put("Arial.TTF", "a");
  Put("noext", "x");
  Put("b.OtF", "b");
  fs::create_directories(Dir() / "Folder.ttf");
  // Byte order puts capitals first, so "b" comes after "Zebra". The folder is left out despite its
  // ending, and the other two files for lack of one.
  EXPECT_THAT(List(), ::testing::ElementsAre("(default)", "Arial", "Zebra", "b"));
}

TEST_F(FontStoreTest, InstallNamesAndModes) {
  struct Case {
    const char* name;
    const char* file;
  };
  // A known ending is kept as typed, even in capitals; .woff is not one, so .ttf is added after
  // it.
  const Case cases[] = {
      {"Roboto", "Roboto.ttf"},
      {"Roboto.OTF", "Roboto.OTF"},
      {"Roboto.woff", "Roboto.woff.ttf"},
      {"My Font.ttf", "My Font.ttf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The NUL inside the data shows that it is written by length and not cut as a C string would
    // be.
    auto s = Install(c.name, std::string("data\0of ", 8) + c.name);
    ASSERT_TRUE(s.has_value()) << s.error().text();
    EXPECT_EQ(ReadAll(Dir() / c.file), std::string("data\0of ", 8) + c.name);
    struct stat st {};
    ASSERT_EQ(stat((Dir() / c.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  struct stat st {};
  ASSERT_EQ(stat(Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Replaced without a warning, and no temporary file is left next to it.
  ASSERT_TRUE(Install("Roboto", "new").has_value());
  EXPECT_EQ(ReadAll(Dir() / "Roboto.ttf"), "new");
  // "Roboto" appears twice because Roboto.OTF and Roboto.ttf are separate files; the second
  // install replaced only the latter.
  EXPECT_THAT(List(),
              ::testing::ElementsAre("(default)", "My Font", "Roboto", "Roboto", "Roboto.woff"));
  EXPECT_EQ(Snapshot(Dir()).size(), 4u);
}

TEST_F(FontStoreTest, InstallTakesEveryNameTheFileSystemTakes) {
  // 251 characters and ".ttf": the longest file name (255 bytes) there is.
  const std::string longest(251, 'f');
  auto s = Install(longest, "font");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(ReadAll(Dir() / (longest + ".ttf")), "font");
  EXPECT_EQ(Snapshot(Dir()).size(), 1u);
  // One more is too long for the file system; the error names the font's
  // file, not the temporary one.
  s = Install(longest + "f", "font");
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().text(), ::testing::HasSubstr(longest + "f.ttf: "));
  EXPECT_THAT(s.error().text(), ::testing::Not(::testing::HasSubstr(".tmp")));
  // The count is still one, so the failed write left neither a font nor a temporary file behind.
  EXPECT_EQ(Snapshot(Dir()).size(), 1u);
}

TEST_F(FontStoreTest, InstallFailsWhenDirectoryCannotBeMade) {
  // A regular file in the directory's place blocks its creation for every user, while permission
  // bits would not stop root.
  WriteAll(Dir(), "a file where the directory should be");
  auto s = Install("Roboto", "x");
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().text(), ::testing::HasSubstr(Dir().string()));
}

TEST_F(FontStoreTest, RemoveCandidates) {
  Put("Roboto.ttf", "t");
  Put("Roboto.otf", "o");
  ASSERT_TRUE(Remove("Roboto").has_value());
  EXPECT_FALSE(fs::exists(Dir() / "Roboto.ttf"));
  EXPECT_TRUE(fs::exists(Dir() / "Roboto.otf"));
  // Each call deletes one file: the first took Roboto.ttf, this one takes Roboto.otf, and the
  // third finds nothing.
  ASSERT_TRUE(Remove("Roboto").has_value());
  EXPECT_FALSE(fs::exists(Dir() / "Roboto.otf"));
  auto again = Remove("Roboto");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "font \"Roboto\" not found");
  Put("Exact", "e");
  ASSERT_TRUE(Remove("Exact").has_value());
  EXPECT_FALSE(fs::exists(Dir() / "Exact"));
}

TEST_F(FontStoreTest, UnusableNamesTouchNothingOutside) {
  // Bait outside the fonts directory (and in a subdirectory of it) that an
  // unchecked name would reach.
  for (const char* f : {"secret", "secret.ttf", "x", "x.ttf", "x.otf"}) WriteAll(home_ / f, f);
  fs::create_directories(Dir() / "a");
  WriteAll(Dir() / "a" / "b.ttf", "inner");
  WriteAll(Dir() / "a" / "b", "inner");
  // The NUL name needs its length 6; built without it, the string would be "x", which is a usable
  // name.
  const std::string names[] = {"..\\secret", "../x",       "a/b", "C:x",
                               ".",          "..",         "",    std::string("x\0.ttf", 6),
                               "../secret",  "/etc/passwd"};
  // Taken from the temporary root after the bait is planted, so changes beside the fonts directory
  // show up as well as those in it.
  const auto before = Snapshot(tmp_.path());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(UsableName(name));
    // The empty name is unusable for Install and Remove, but Resolve answers it with the built-in
    // font.
    if (!name.empty()) {
      auto r = Resolve(name);
      ASSERT_FALSE(r.has_value());
      EXPECT_THAT(r.error().text(), ::testing::StartsWith("font \""));
      EXPECT_THAT(r.error().text(), ::testing::EndsWith("\" not found in " + Dir().string()));
    }
    auto i = Install(name, "evil");
    ASSERT_FALSE(i.has_value());
    EXPECT_THAT(i.error().text(), ::testing::StartsWith("invalid font name "));
    auto d = Remove(name);
    ASSERT_FALSE(d.has_value());
    EXPECT_THAT(d.error().text(), ::testing::EndsWith("\" not found"));
    // Compared inside the loop so that a failure is reported with the name that caused it.
    EXPECT_EQ(Snapshot(tmp_.path()), before);
  }
}

// Only the path is checked, as a write would land in the working directory. TearDown sets HOME
// again afterwards.
TEST_F(FontStoreTest, NoHomeUsesRelativeDirectory) {
  unsetenv("HOME");
  EXPECT_EQ(FontsDir(), fs::path(".zanto_fonts"));
}

}  // namespace
}  // namespace fonts
