/*
 * Runs real programs and checks the Exit or Error that comes back, then compares
 * WindowsCommandLine with fixed strings. The tests that start programs mostly pass short scripts
 * to sh and are built only where _WIN32 is not defined. The quoting test starts nothing, so it is
 * built on every platform.
 */
#include "base/process.h"

#include <gtest/gtest.h>

namespace base::process {
namespace {

// The POSIX body, driven through sh; the Windows body has its own tests.
#ifndef _WIN32
TEST(ProcessTest, CapturesOutputAndStatus) {
  struct Case {
    const char* name;
    std::string script;
    Capture capture;
    std::string out, err;
    int code;
  };
  // In the combined case both streams share one pipe, so "b" lands between "a" and "c"; with
  // separate pipes that order is lost. In the last case cat ends at once because its input is the
  // null device.
  const Case cases[] = {
      {"combined keeps order", "echo a; echo b >&2; echo c", Capture::kCombined, "a\nb\nc\n", "",
       0},
      {"separate", "echo a; echo b >&2; echo c", Capture::kSeparate, "a\nc\n", "b\n", 0},
      {"exit status", "echo oops >&2; exit 3", Capture::kSeparate, "", "oops\n", 3},
      {"stdin is empty", "cat; echo done", Capture::kCombined, "done\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Qualified because inside a TEST body a plain Run would find the member function of
    // ::testing::Test.
    auto r = base::process::Run("sh", {"-c", c.script}, c.capture);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->ok(), c.code == 0);
    if (c.code != 0) {
      ASSERT_TRUE(r->failure());
      EXPECT_EQ(r->failure()->text(), "exit status " + std::to_string(c.code));
    }
  }
}

TEST(ProcessTest, ArgumentsReachTheProgramUnchanged) {
  // After the script, sh takes the next argument ("sh") as $0 and the rest as "$@". printf repeats
  // its format for each of those, so the final empty argument shows up as the second "|" at the
  // end of the expected text.
  std::vector<std::string> args = {"-c", "printf '%s|' \"$@\"", "sh", "a b", "$(echo x)", "'\";&",
                                   ""};
  auto r = base::process::Run("sh", args, Capture::kCombined);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->out, "a b|$(echo x)|'\";&||");
}

TEST(ProcessTest, MissingProgramFailsToStart) {
  auto r = base::process::Run("no-such-program-hub-test", {}, Capture::kCombined);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "start no-such-program-hub-test: No such file or directory");
  EXPECT_EQ(r.error().kind(), base::ErrorKind::kNotFound);
  // A program that is there but cannot be run is another failure.
  auto denied = base::process::Run("/dev/null", {}, Capture::kCombined);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().kind(), base::ErrorKind::kOther);
}

TEST(ProcessTest, SignalIsReported) {
  // $$ is the shell's own process id, so the shell kills itself. Run still succeeds, since the
  // program did start; the signal appears only in the Exit.
  auto r = base::process::Run("sh", {"-c", "kill -9 $$"}, Capture::kCombined);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->signal, 9);
  ASSERT_TRUE(r->failure());
  EXPECT_EQ(r->failure()->text(), "signal 9");
}

TEST(ProcessTest, LargeOutputOnBothStreams) {
  // Both pipes fill beyond their buffers; reading one only would deadlock.
  auto r = base::process::Run("sh",
                              {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"},
                              Capture::kSeparate);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out.size(), 300000u);
  EXPECT_EQ(r->err.size(), 200000u);
}

#endif  // _WIN32

// Backslashes count only before a quote. In a\"b the single one becomes 1*2+1 = 3, the last of
// them escaping the quote. The one at the end of "C:\dir with space\" is doubled because the
// closing quote follows it, while C:\plain\path needs no quotes and stays as it is.
TEST(ProcessTest, WindowsCommandLineQuoting) {
  struct {
    std::vector<std::string> argv;
    std::string want;
  } cases[] = {
      {{"wmic", "printer", "get", "Name"}, "wmic printer get Name"},
      {{"wmic", "path", "Win32_PnPEntity", "where", "Description like \"%scanner%\"", "get",
        "Name"},
       R"(wmic path Win32_PnPEntity where "Description like \"%scanner%\"" get Name)"},
      {{"C:\\Program Files\\scan\\scanimage.exe", "--device=a b"},
       R"("C:\Program Files\scan\scanimage.exe" "--device=a b")"},
      {{"p", ""}, R"(p "")"},
      {{"p", R"(C:\dir with space\)"}, R"(p "C:\dir with space\\")"},
      {{"p", R"(a\"b)"}, R"(p "a\\\"b")"},
      {{"p", R"(C:\plain\path)"}, R"(p C:\plain\path)"},
      {{"p", "-x", "--format=png"}, "p -x --format=png"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsCommandLine(c.argv), c.want);
}

}  // namespace
}  // namespace base::process
