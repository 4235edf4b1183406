#include "commands/escpos.h"

#include <gtest/gtest.h>

#include "commands/commands.h"

namespace commands {
namespace {

struct Call {
  std::string printer, content;
};

TEST(EscposCommand, PassesPrinterAndContentOrPayload) {
  struct Row {
    const char* name;
    hub::Params params;
    std::string payload;
    bool called;
    std::string printer, content;
  };
  const std::vector<Row> rows = {
      {"content wins over payload", {{"printer", "P"}, {"content", "QUJD"}}, "WFla", true, "P", "QUJD"},
      {"payload when content is empty", {{"printer", "P"}, {"content", ""}}, "WFla", true, "P", "WFla"},
      {"payload when content is not a string", {{"content", 12.0}}, "WFla", true, "", "WFla"},
      {"no printer: the default", {{"content", "QUJD"}}, "", true, "", "QUJD"},
      {"printer that is not a string counts as absent", {{"printer", true}, {"content", "QUJD"}}, "", true, "", "QUJD"},
      {"neither content nor payload", {{"printer", "P"}}, "", false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Call> calls;
    hub::CommandMeta meta = escposCommand([&](const std::string& p, const std::string& c) {
      calls.push_back({p, c});
      return base::Result<std::string>("Sent");
    });
    hub::Outcome out = meta.Fn(row.params, row.payload);
    if (!row.called) {
      EXPECT_TRUE(calls.empty());
      ASSERT_TRUE(out.error);
      EXPECT_EQ(out.error->text(), "missing required parameter: content");
      EXPECT_FALSE(out.result);
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].printer, row.printer);
    EXPECT_EQ(calls[0].content, row.content);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.result, base::json::Value("Sent"));
  }
}

TEST(EscposCommand, BackEndErrorComesWithEmptyOutput) {
  hub::CommandMeta meta = escposCommand([](const std::string&, const std::string&) {
    return base::Result<std::string>(base::Fail("OpenPrinter failed: The printer name is invalid."));
  });
  hub::Outcome out = meta.Fn({{"printer", "nope"}, {"content", "QUJD"}}, "");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->text(), "OpenPrinter failed: The printer name is invalid.");
  EXPECT_EQ(out.result, base::json::Value(""));
}

TEST(EscposCommand, RegisteredWithItsDeclaredParameters) {
  hub::Hub hub("acme", "h1");
  registerEscpos(hub);
  auto list = hub.ListCommands();
  ASSERT_TRUE(list.count("escpos"));
  EXPECT_EQ(list["escpos"], (std::vector<std::string>{"printer", "content"}));
}

}  // namespace
}  // namespace commands
