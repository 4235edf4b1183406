/*
 * Checks the escpos command through its registry entry, with a lambda standing in for the receipt
 * back-end, so nothing is printed. The lambda notes or counts what reaches it, and the tests
 * compare that with the outcome the caller gets. Each test has its own store in a temporary
 * directory, holding one configured printer, "usb"; other names fall through to the spooler.
 */
#include "commands/escpos.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "commands/commands.h"
#include "support/temp_dir.h"

namespace commands {
namespace {

// Holds copies of what the back-end was handed, so the checks can run after the command has
// returned.
struct Call {
  printers::Destination destination;
  std::string content;
  std::chrono::seconds wait;
};

// A private store holding one socket printer on a device path.
class EscposCommandTest : public ::testing::Test {
 protected:
  // With no host and port 0, the device path decides the route, which is why "usb" is expected as
  // a Device destination.
  void SetUp() override { ASSERT_TRUE(store.AddSocketPrinter("usb", "", 0, "/dev/usb/lp3")); }
  testsupport::TempDir dir;
  // Declared after dir because its path lies inside it; members are destroyed in reverse order, so
  // the store goes before the directory.
  config::Store store{dir / "conf.json", [](const char*) { return std::string(); }};
};

TEST_F(EscposCommandTest, RoutesPrinterAndPassesContentOrPayload) {
  struct Row {
    const char* name;
    hub::Params params;
    std::string payload;
    // False means the command must refuse before the back-end, with an error and no result.
    bool called;
    std::string printer, content;  // the destination's name
    std::chrono::seconds wait{0};
  };
  // QUJD is base64 for "ABC" and WFla for "XYZ", so the text that arrives shows whether content or
  // payload was used. A value of the wrong type, such as the number 12 for content, counts as
  // missing and does not fail the request.
  const std::vector<Row> rows = {
      {"content wins over payload",
       {{"printer", "P"}, {"content", "QUJD"}},
       "WFla",
       true,
       "P",
       "QUJD"},
      {"payload when content is empty",
       {{"printer", "P"}, {"content", ""}},
       "WFla",
       true,
       "P",
       "WFla"},
      {"payload when content is not a string", {{"content", 12.0}}, "WFla", true, "", "WFla"},
      {"no printer: the default", {{"content", "QUJD"}}, "", true, "", "QUJD"},
      {"printer that is not a string counts as absent",
       {{"printer", true}, {"content", "QUJD"}},
       "",
       true,
       "",
       "QUJD"},
      {"neither content nor payload", {{"printer", "P"}}, "", false, "", ""},
      {"a configured printer of this store",
       {{"printer", "usb"}, {"content", "QUJD"}},
       "",
       true,
       "usb",
       "QUJD"},
      {"a wait goes to the back-end",
       {{"printer", "P"}, {"content", "QUJD"}, {"wait", 5}},
       "",
       true,
       "P",
       "QUJD",
       std::chrono::seconds(5)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Call> calls;
    // The rows share one store and so the journal beside it. None of them sends a job_key, so no
    // row can be taken for a repeat of an earlier one.
    hub::CommandMeta meta =
        EscposCommand(store, [&](const printers::Destination& d, const std::string& c,
                                 std::chrono::seconds w, printers::JobTrace&) {
          // The back-end takes bytes; the table names them in base64, as sent.
          calls.push_back({d, base::base64::Encode(c), w});
          return base::Result<std::string>("Sent");
        });
    hub::Outcome out = meta.run(row.params, row.payload);
    if (!row.called) {
      EXPECT_TRUE(calls.empty());
      ASSERT_TRUE(out.error);
      EXPECT_EQ(out.error->text(), "missing required parameter: content");
      EXPECT_FALSE(out.result);
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].destination.name, row.printer);
    // Only the configured name leads to the device path. Any other name becomes the spooler queue
    // unchanged, and an empty name stays empty, which stands for the default printer.
    if (row.printer == "usb") {
      EXPECT_EQ(calls[0].destination.kind, printers::Destination::Kind::Device);
      EXPECT_EQ(calls[0].destination.path, "/dev/usb/lp3");
    } else {
      EXPECT_EQ(calls[0].destination.kind, printers::Destination::Kind::Spooler);
      EXPECT_EQ(calls[0].destination.queue, row.printer);
    }
    // Encoding the decoded bytes again gives back the text that was sent, so this also proves that
    // the content was decoded exactly once.
    EXPECT_EQ(calls[0].content, row.content);
    EXPECT_EQ(calls[0].wait, row.wait);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.result, base::json::Value("Sent"));
  }
}

// An error from the back-end carries an empty text as its result, unlike a request refused for
// missing content, which has no result at all.
TEST_F(EscposCommandTest, BackEndErrorComesWithEmptyOutput) {
  hub::CommandMeta meta = EscposCommand(store, [](const printers::Destination&, const std::string&,
                                                  std::chrono::seconds, printers::JobTrace&) {
    return base::Result<std::string>(
        base::Fail("OpenPrinter failed: The printer name is invalid."));
  });
  hub::Outcome out = meta.run({{"printer", "nope"}, {"content", "QUJD"}}, "");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->text(), "OpenPrinter failed: The printer name is invalid.");
  EXPECT_EQ(out.result, base::json::Value(""));
}

TEST_F(EscposCommandTest, RegisteredWithItsDeclaredParameters) {
  hub::Hub hub("acme", "h1");
  // Registers the entry with the platform's back-end, but only lists the commands, so no printer
  // is touched.
  RegisterEscpos(hub, store);
  auto list = hub.ListCommands();
  ASSERT_TRUE(list.count("escpos"));
  EXPECT_EQ(list["escpos"], (std::vector<std::string>{"printer", "content", "wait", "job_key"}));
}

// 500 lies above the limit of 120 seconds. Printer and content are valid, so the wait alone causes
// the refusal.
TEST_F(EscposCommandTest, WaitThatDoesNotReadIsRefusedBeforePrinting) {
  int calls = 0;
  hub::CommandMeta meta = EscposCommand(store, [&](const printers::Destination&, const std::string&,
                                                   std::chrono::seconds, printers::JobTrace&) {
    ++calls;
    return base::Result<std::string>("Sent");
  });
  hub::Outcome out = meta.run({{"printer", "P"}, {"content", "QUJD"}, {"wait", 500}}, "");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->text(), "invalid wait: want whole seconds from 1 to 120");
  EXPECT_EQ(calls, 0);
}

TEST_F(EscposCommandTest, ContentThatIsNotBase64ReachesNoBackEnd) {
  int calls = 0;
  hub::CommandMeta meta = EscposCommand(store, [&](const printers::Destination&, const std::string&,
                                                   std::chrono::seconds, printers::JobTrace&) {
    ++calls;
    return base::Result<std::string>("Sent");
  });
  hub::Outcome out = meta.run({{"printer", "usb"}, {"content", "not base64!"}}, "");
  ASSERT_TRUE(out.error);
  // Counting from 0, byte 3 is the blank after "not", the first character outside the base64
  // alphabet.
  EXPECT_EQ(out.error->text(), "invalid base64 payload: illegal base64 data at input byte 3");
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace commands
