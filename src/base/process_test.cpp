#include "base/process.h"

#include <gtest/gtest.h>

namespace base::process {
namespace {

TEST(ProcessTest, RunsWithoutAShellAndCollectsOutput) {
  // The argument reaches the program as one word, shell syntax and all.
  auto r = process::Run("printf", {"%s|", "a b", "$HOME;`x`"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "a b|$HOME;`x`|");
  EXPECT_EQ(r->err, "");
}

TEST(ProcessTest, SeparateOrMergedStreamsAndExitStatus) {
  const std::string script = "printf out1; printf err1 >&2; printf out2; exit 3";
  auto apart = process::Run("sh", {"-c", script});
  ASSERT_TRUE(apart);
  EXPECT_EQ(apart->exit_code, 3);
  EXPECT_EQ(apart->out, "out1out2");
  EXPECT_EQ(apart->err, "err1");
  auto merged = process::Run("sh", {"-c", script}, {.merge_stderr = true});
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->out, "out1err1out2");
}

TEST(ProcessTest, LargeOutputOnBothStreamsDoesNotBlock) {
  auto r = process::Run("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 300000u);
  EXPECT_EQ(r->err.size(), 300000u);
}

TEST(ProcessTest, MissingProgramFailsToStart) {
  auto r = process::Run("no-such-program-here", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exec: \"no-such-program-here\": No such file or directory");
}

TEST(ProcessTest, WindowsCommandLineQuoting) {
  struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"printer", "get", "Name"}, "wmic printer get Name"},
      {{"path", "Win32_PnPEntity", "where", "Description like \"%scanner%\"", "get", "Name"},
       R"(wmic path Win32_PnPEntity where "Description like \"%scanner%\"" get Name)"},
      {{""}, R"(wmic "")"},
      {{R"(C:\dir with space\)"}, R"(wmic "C:\dir with space\\")"},
      {{R"(a\\"b)"}, R"(wmic "a\\\\\"b")"},
      {{R"(C:\plain\path)"}, R"(wmic C:\plain\path)"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsCommandLine("wmic", c.args), c.want);
}

}  // namespace
}  // namespace base::process
