/*
 * Runs SystemPrintRaw and getDefaultPrinter against a RecordingSpooler, which keeps a text record
 * of the calls it gets. A test sets default_printer, fail or accept first, makes the call, then
 * compares the result, the recorded calls and the captured document. The main table checks how
 * page, document and printer are closed after success and after failures at different steps. The
 * smaller tests cover a short write count, the document header, empty input and the default name.
 */
#include "printers/spooler.h"
#include "printers/recording_spooler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>

namespace printers {
namespace {

using ::testing::ElementsAreArray;

// The seven calls of a job that gets as far as writing: for "Bar" and 10 the first is
// OpenPrinter(Bar) and the fourth WritePrinter(h, 10). Rows with a failed write or failed closing
// expect the same list, since the remaining closing calls are still made.
const std::vector<std::string> kFullJob(const std::string& printer, std::size_t len) {
  return {"OpenPrinter(" + printer + ")",
          "StartDocPrinter(h, Korvo, null, RAW)",
          "StartPagePrinter(h)",
          "WritePrinter(h, " + std::to_string(len) + ")",
          "EndPagePrinter(h)",
          "EndDocPrinter(h)",
          "ClosePrinter(h)"};
}

TEST(SystemPrintRaw, CallsAndClosingOrder) {
  // The explicit length of 10 keeps the bytes from the embedded zero on; without it the string
  // would end after "hello", at seven bytes.
  const std::string data("\x1b@hello\x00\xff\n", 10);
  struct Row {
    const char* name;
    std::string printer;
    std::optional<std::string> default_printer;
    std::map<std::string, std::string> fail;
    std::vector<std::string> calls;
    std::string error;  // empty: "Sent"
    std::string cause;  // the attached cause's text
  };
  const std::vector<Row> rows = {
      {"named printer", "Bar", std::nullopt, {}, kFullJob("Bar", 10), "", ""},
      {"empty name prints on the default",
       "",
       "Default One",
       {},
       [] {
         // Finding the default takes two queries, first with a null buffer and then with a real
         // one; the job's own calls follow.
         std::vector<std::string> c{"GetDefaultPrinter(null)", "GetDefaultPrinter(buffer)"};
         for (auto& s : kFullJob("Default One", 10)) c.push_back(s);
         return c;
       }(),
       "",
       ""},
      {"empty name, no default: nothing opened",
       "",
       std::nullopt,
       {},
       {"GetDefaultPrinter(null)"},
       "no printer specified and cannot get default: no default printer",
       "no default printer"},
      {"empty name, second default query fails",
       "",
       "Def",
       {{"GetDefaultPrinter", "Access is denied."}},
       {"GetDefaultPrinter(null)", "GetDefaultPrinter(buffer)"},
       "no printer specified and cannot get default: Access is denied.",
       "Access is denied."},
      {"open fails: no document started",
       "Nope",
       std::nullopt,
       {{"OpenPrinter", "The printer name is invalid."}},
       {"OpenPrinter(Nope)"},
       "OpenPrinter failed: The printer name is invalid.",
       "The printer name is invalid."},
      {"start doc fails: only the printer is closed",
       "Bar",
       std::nullopt,
       {{"StartDocPrinter", "The printer is out of paper."}},
       {"OpenPrinter(Bar)", "StartDocPrinter(h, Korvo, null, RAW)", "ClosePrinter(h)"},
       "StartDocPrinter failed: The printer is out of paper.",
       "The printer is out of paper."},
      {"write fails: page, document and printer closed in order",
       "Bar",
       std::nullopt,
       {{"WritePrinter", "The device is not ready."}},
       kFullJob("Bar", 10),
       "WritePrinter failed: The device is not ready.",
       "The device is not ready."},
      {"start page failure is not examined",
       "Bar",
       std::nullopt,
       {{"StartPagePrinter", "x"}},
       kFullJob("Bar", 10),
       "",
       ""},
      {"closing failures never replace the result",
       "Bar",
       std::nullopt,
       {{"EndPagePrinter", "x"}, {"EndDocPrinter", "y"}, {"ClosePrinter", "z"}},
       kFullJob("Bar", 10),
       "",
       ""},
      {"closing failures never replace the error",
       "Bar",
       std::nullopt,
       {{"WritePrinter", "w"}, {"EndDocPrinter", "y"}, {"ClosePrinter", "z"}},
       kFullJob("Bar", 10),
       "WritePrinter failed: w",
       "w"},
      {"non-ASCII name survives UTF-16",
       "Küche 🍕",
       std::nullopt,
       {},
       kFullJob("Küche 🍕", 10),
       "",
       ""},
      {"name with NUL refused before the spooler",
       std::string("Bar\0Baz", 7),
       std::nullopt,
       {},
       {},
       "OpenPrinter failed: printer name contains a NUL character",
       "printer name contains a NUL character"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh spooler, so calls and written bytes of one row cannot show up in the
    // next.
    RecordingSpooler sp;
    sp.default_printer = row.default_printer;
    sp.fail = row.fail;
    auto r = SystemPrintRaw(sp, row.printer, data);
    EXPECT_THAT(sp.calls, ElementsAreArray(row.calls));
    if (row.error.empty()) {
      // ASSERT leaves the whole test, not just this row: r must hold a value before it is
      // dereferenced below.
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, "Sent");
      EXPECT_EQ(sp.written, data);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), row.error);
      ASSERT_NE(r.error().cause(), nullptr);
      EXPECT_EQ(r.error().cause()->text(), row.cause);
    }
  }
}

// A write count below the ten bytes handed over (accept is 3) is not turned into an error; the
// result is still "Sent".
TEST(SystemPrintRaw, ShortWriteCountStillSent) {
  RecordingSpooler sp;
  sp.accept = 3;
  auto r = SystemPrintRaw(sp, "Bar", "0123456789");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Sent");
}

TEST(SystemPrintRaw, DocumentIsRawKorvoToTheDevice) {
  RecordingSpooler sp;
  ASSERT_TRUE(SystemPrintRaw(sp, "Bar", "x"));
  EXPECT_EQ(ToUtf8(sp.doc.docName), "Korvo");
  EXPECT_EQ(sp.doc.outputFile, nullptr);
  EXPECT_EQ(ToUtf8(sp.doc.datatype), "RAW");
}

TEST(SystemPrintRaw, EmptyDocumentRefusedBeforeTheSpooler) {
  // Both a named printer and the default are refused before even the default-printer query, so
  // calls stays empty. "Def" is set so that a missing default cannot be what makes the empty name
  // fail.
  for (std::string printer : {"Bar", ""}) {
    SCOPED_TRACE(printer);
    RecordingSpooler sp;
    sp.default_printer = "Def";
    auto r = SystemPrintRaw(sp, printer, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "nothing to print: empty document");
    EXPECT_TRUE(sp.calls.empty());
  }
}

TEST(GetDefaultPrinter, NameUpToFirstZeroAndUnwrappedErrors) {
  RecordingSpooler sp;
  // 17 bytes with a zero at index 12: the name returned is the 12 bytes before it.
  sp.default_printer = std::string("EPSON TM-T20\0junk", 17);
  auto name = getDefaultPrinter(sp);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "EPSON TM-T20");

  sp.default_printer = std::nullopt;
  name = getDefaultPrinter(sp);
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().text(), "no default printer");

  sp.default_printer = "X";
  sp.fail = {{"GetDefaultPrinter", "Access is denied."}};
  name = getDefaultPrinter(sp);
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().text(), "Access is denied.");
  // The error comes back as it is, without a cause; it is SystemPrintRaw that adds a prefix and
  // attaches the original as the cause.
  EXPECT_EQ(name.error().cause(), nullptr);
}

}  // namespace
}  // namespace printers
