/*
 * Runs PrintA4 with a recording shell and a recording spooler, so no real printer is involved.
 * Each test hands it a payload and a temporary directory, then checks the result or error text,
 * the calls the shell received and, in most tests, the files left behind. The table covers the
 * shell's answers and the choice of printer; the tests after it cover a folder name outside ASCII,
 * a payload that does not decode and a directory that does not exist.
 */
#include "printers/a4.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/files.h"
#include "printers/recording_spooler.h"
#include "support/temp_dir.h"

namespace printers {
namespace {
namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::TempDir;

// Records each print request and answers with a set value.
class RecordingShell : public DocumentShell {
 public:
  // 42 lies above the refusal limit of 32, so a test that sets no answer sees its job accepted.
  ShellAnswer answer{42, ""};
  std::vector<std::pair<std::string, std::string>> calls;  // file, parameters
  std::vector<JobOptions> options;
  ShellAnswer PrintTo(const std::string& file, const std::string& parameters,
                      const JobOptions& o) override {
    calls.emplace_back(file, parameters);
    options.push_back(o);
    return answer;
  }
};

// Lists the directory's own entries without descending into subfolders; their order is
// unspecified, so callers rely on the count or on a sole entry.
std::vector<fs::path> Files(const TempDir& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path());
  return out;
}

TEST(PrintA4Test, Table) {
  const std::string pdf = "%PDF-1.4\n\x00\xff binary\n%%EOF";
  struct Case {
    const char* name;
    std::string printer;
    // Matters when printer is empty: nullopt then means the spooler has no default to offer.
    std::optional<std::string> default_printer;
    ShellAnswer shell_answer;
    std::string want;  // result, or the error text
    bool ok;
    std::string parameters;     // what the shell received; empty: not called
    bool nothing_sent = false;  // the job's key may try again
  };
  // 32 and 33 are the two sides of the limit: 33 is the lowest accepted code. A reason from the
  // shell is appended with the printer's name, while an empty one leaves the bare code as the
  // message.
  const Case cases[] = {
      {"named printer", "Office Laser", std::nullopt, {42}, "Sent", true, "\"Office Laser\""},
      {"33 is accepted", "P", std::nullopt, {33}, "Sent", true, "\"P\""},
      {"32 is refused (and may have launched something)",
       "P",
       std::nullopt,
       {32},
       "ShellExecute failed with code 32",
       false,
       "\"P\""},
      {"no application",
       "P",
       std::nullopt,
       {31},
       "ShellExecute failed with code 31",
       false,
       "\"P\""},
      {"the shell's reason follows the printer",
       "Front Desk",
       std::nullopt,
       {31, "no such printer queue", std::nullopt, true},
       "ShellExecute failed with code 31: printer \"Front Desk\": no such printer queue",
       false,
       "\"Front Desk\"",
       true},
      {"default printer", "", "Front Desk", {42}, "Sent", true, "\"Front Desk\""},
      {"no default printer",
       "",
       std::nullopt,
       {42},
       "no printer specified and cannot get default: no default printer",
       false,
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so the count of one file below cannot include an earlier
    // case's document.
    TempDir tmp;
    RecordingShell shell;
    shell.answer = c.shell_answer;
    RecordingSpooler spooler;
    spooler.default_printer = c.default_printer;
    JobTrace trace;
    auto r = PrintA4(c.printer, base::base64::Encode(pdf), {}, shell, spooler, tmp.path(), {},
                     nullptr, {}, &trace);
    // Must be an ASSERT: the lines below read the value or the error according to c.ok, and
    // reading the wrong one is invalid.
    ASSERT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(trace.nothing_sent, c.nothing_sent);
    EXPECT_EQ(c.ok ? *r : r.error().text(), c.want);
    // The document stays in the temporary directory on every outcome.
    auto files = Files(tmp);
    // This holds for the case without a default printer too: the document is written even though
    // the shell is never called.
    ASSERT_EQ(files.size(), 1u);
    std::string fname = files[0].filename().string();
    EXPECT_TRUE(fname.starts_with("a4-") && fname.ends_with(".pdf")) << fname;
    EXPECT_EQ(ReadAll(files[0]), pdf);
    if (c.parameters.empty()) {
      EXPECT_TRUE(shell.calls.empty());
    } else {
      ASSERT_EQ(shell.calls.size(), 1u);
      EXPECT_EQ(shell.calls[0].first, base::files::PathToUtf8(files[0]));
      EXPECT_EQ(shell.calls[0].second, c.parameters);
    }
  }
}

// A temporary directory under a user folder such as "C:\Users\Jürgen"
// reaches the shell as the same name, in UTF-8 (on Windows: not in the ANSI
// code page).
TEST(PrintA4Test, TheDocumentsNameReachesTheShellWhole) {
  TempDir tmp;
  // Spelled as byte escapes, so the name is the same UTF-8 whatever character set the compiler
  // assumes for the source.
  const std::string folder = "J\xc3\xbcrgen \xe5\xba\x97";  // "Jürgen 店"
  const fs::path dir = tmp.path() / base::files::PathFromUtf8(folder);
  fs::create_directory(dir);
  RecordingShell shell;
  RecordingSpooler spooler;
  auto r = PrintA4("P", base::base64::Encode("%PDF"), {}, shell, spooler, dir);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(shell.calls.size(), 1u);
  const std::string& file = shell.calls[0].first;
  EXPECT_THAT(file, ::testing::HasSubstr(folder)) << file;
  // Opening the file by the name the shell received proves that the name leads to the document,
  // not just that it looks right.
  EXPECT_EQ(ReadAll(base::files::PathFromUtf8(file)), "%PDF");
}

TEST(PrintA4Test, BadBase64CreatesNothing) {
  TempDir tmp;
  RecordingShell shell;
  RecordingSpooler spooler;
  JobTrace trace;
  // The spaces and the exclamation mark are outside the base64 alphabet.
  auto r = PrintA4("P", "not base64!", {}, shell, spooler, tmp.path(), {}, nullptr, {}, &trace);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), ::testing::StartsWith("invalid base64 payload: "));
  EXPECT_TRUE(trace.nothing_sent);
  // Decoding has to come before the file is created, or a rejected payload would leave a document
  // behind.
  EXPECT_TRUE(Files(tmp).empty());
  EXPECT_TRUE(shell.calls.empty());
}

TEST(PrintA4Test, AnUnwritableTemporaryDirectoryIsTheSystemsError) {
  TempDir tmp;
  RecordingShell shell;
  RecordingSpooler spooler;
  JobTrace trace;
  // PrintA4 is expected not to create the missing directory, but to fail before it reaches the
  // shell.
  auto r = PrintA4("P", base::base64::Encode("%PDF"), {}, shell, spooler, tmp / "missing", {},
                   nullptr, {}, &trace);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), ::testing::HasSubstr("No such file or directory"));
  EXPECT_TRUE(trace.nothing_sent);
  EXPECT_TRUE(shell.calls.empty());
}

}  // namespace
}  // namespace printers
