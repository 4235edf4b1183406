// The Windows body of the program runner against real programs: the test
// stand-in (built beside this test), which prints its arguments as the C
// runtime parsed them, and cmd.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/process.h"

namespace base::process {
namespace {

std::string OwnDirectory() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  std::string p(buf, n);
  return p.substr(0, p.find_last_of("\\/") + 1);
}

const std::string kStandin = OwnDirectory() + "hub_standin.exe";

TEST(WindowsProcess, EveryArgumentArrivesWhole) {
  const std::vector<std::string> args = {"path",      "Win32_PnPEntity",
                                         "where",     "Description like \"%scanner%\"",
                                         "a b",       "",
                                         "tab\there", R"(C:\dir with space\)",
                                         R"(a\"b)",   R"(C:\plain\path)",
                                         "%PATH%",    "& echo injected | more"};
  auto r = base::process::Run(kStandin, args, Capture::kSeparate);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  std::string want;
  for (const auto& a : args) want += a + "\n";
  EXPECT_EQ(r->out, want);
  EXPECT_EQ(r->err, "stderr text");
  EXPECT_EQ(r->code, 0);
}

TEST(WindowsProcess, CaptureModesAndExitStatus) {
  SetEnvironmentVariableA("STANDIN_EXIT", "7");
  auto combined = base::process::Run(kStandin, {"one"}, Capture::kCombined);
  SetEnvironmentVariableA("STANDIN_EXIT", nullptr);
  ASSERT_TRUE(combined.has_value()) << combined.error().text();
  EXPECT_EQ(combined->out, "one\nstderr text");
  EXPECT_EQ(combined->err, "");
  EXPECT_EQ(combined->code, 7);
  EXPECT_FALSE(combined->ok());
  EXPECT_EQ(combined->failure()->text(), "exit status 7");
}

TEST(WindowsProcess, FoundOnThePathWithoutAShell) {
  // cmd.exe is found through PATH with .exe appended; the redirection is
  // cmd's own syntax, handed to it as one argument.
  auto r = base::process::Run("cmd", {"/c", "echo hi"}, Capture::kCombined);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->out, "hi\r\n");
  EXPECT_TRUE(r->ok());
}

TEST(WindowsProcess, MissingProgramFailsToStart) {
  for (const std::string name : {"no-such-program-hub-test", "C:\\no\\such\\dir\\prog.exe"}) {
    SCOPED_TRACE(name);
    auto r = base::process::Run(name, {}, Capture::kCombined);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text().rfind("start " + name + ": ", 0), 0u) << r.error().text();
    EXPECT_EQ(r.error().kind(), base::ErrorKind::kNotFound);
  }
}

TEST(WindowsProcess, LargeOutputOnBothStreams) {
  // Close to the command line's limit of 32767 characters: the output is
  // several times the pipe's buffer while standard error waits behind it.
  std::vector<std::string> args(150, std::string(200, 'x'));
  auto r = base::process::Run(kStandin, args, Capture::kSeparate);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->out.size(), 150u * 201u);
  EXPECT_EQ(r->err, "stderr text");
}

}  // namespace
}  // namespace base::process
