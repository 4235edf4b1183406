/*
 * Checks ScanCommand without a scanner: each table row supplies the parameters and a canned
 * answer, and a fake runner records the program and arguments it was given before returning that
 * answer. The row then states the exact argument list, the result, the error text and the error
 * kind. This covers both directions, from parameters to arguments and from the program's exit to
 * the outcome.
 */
#include "commands/scan.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/log_recorder.h"

namespace commands {
namespace {
using base::json::Value;
using base::process::Exit;

TEST(ScanCommandTest, Table) {
  struct Case {
    const char* name;
    hub::Params params;
    base::Result<Exit> answer;
    std::vector<std::string> args;
    // nullopt means the outcome carries no result at all, as when the program cannot start;
    // Value("") is a result that is empty.
    std::optional<Value> result;
    std::string error;
    // Rows that succeed keep kOther too, because the check below maps an outcome without an error
    // to kOther. Only the busy row needs another kind.
    base::ErrorKind kind = base::ErrorKind::kOther;
  };
  // The length is given because the text holds a zero byte: without it the string would end after
  // eight bytes, and the encoding of binary output would go untested.
  const std::string image = std::string("\x89PNG\r\n\x1a\n\0\xff", 10);
  const Case cases[] = {
      {"defaults",
       {},
       Exit{image, "", 0, 0},
       {"--format=png"},
       Value(base::base64::Encode(image)),
       ""},
      {"device and format",
       {{"device", "test:0"}, {"fmt", "tiff"}},
       Exit{"II*", "", 0, 0},
       {"--format=tiff", "--device=test:0"},
       Value(base::base64::Encode("II*")),
       ""},
      {"a device that looks like an option stays one argument",
       {{"device", "-x --help me"}},
       Exit{"", "", 0, 0},
       {"--format=png", "--device=-x --help me"},
       Value(""),
       ""},
      {"non-string parameters count as absent",
       {{"device", 5.0}, {"fmt", true}},
       Exit{"x", "", 0, 0},
       {"--format=png"},
       Value(base::base64::Encode("x")),
       ""},
      {"scanner fails",
       {{"device", "test:9"}},
       Exit{"", "scanimage: open of device test:9 failed: Invalid argument\n", 1, 0},
       {"--format=png", "--device=test:9"},
       Value("scanimage: open of device test:9 failed: Invalid argument\n"),
       "scanning failed"},
      {"scanner in use",
       {{"device", "test:9"}},
       Exit{"", "scanimage: open of device test:9 failed: Device busy\n", 1, 0},
       {"--format=png", "--device=test:9"},
       Value("scanimage: open of device test:9 failed: Device busy\n"),
       "scanning failed",
       base::ErrorKind::kBusy},
      {"cannot start",
       {},
       std::unexpected(base::Error("start scanimage: No such file or directory")),
       {"--format=png"},
       std::nullopt,
       "scanimage command not found or failed: start scanimage: No such file or directory"},
  };
  auto rec = testsupport::LogRecorder::Install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got_args;
    std::string got_program;
    // The runner captures this round's locals by reference, so the command is built anew for each
    // row and must not outlive it.
    hub::CommandMeta meta =
        ScanCommand([&](const std::string& p, const std::vector<std::string>& a) {
          got_program = p;
          got_args = a;
          return c.answer;
        });
    hub::Outcome o = meta.run(c.params, "");
    EXPECT_EQ(got_program, ScannerProgram());
    // Whole vectors are compared, so a device value split at its spaces, or an extra empty
    // --device argument, fails the row.
    EXPECT_EQ(got_args, c.args);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.error ? o.error->text() : "", c.error);
    EXPECT_EQ(o.error ? o.error->kind() : base::ErrorKind::kOther, c.kind);
  }
  rec->Uninstall();
}

}  // namespace
}  // namespace commands
