#include "gui/testpage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"

namespace gui {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(TestPageTest, EachTypeInItsPrintersLanguage) {
  auto receipt = TestPage("Bar", "Receipt", "2027-01-04T02:00:00Z");
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->params.at("name"), "Bar");
  auto bytes = base::base64::Decode(receipt->payload);
  ASSERT_TRUE(bytes);
  EXPECT_THAT(*bytes, StartsWith("\x1b@"));  // ESC/POS initialise
  EXPECT_THAT(*bytes, HasSubstr("Bar\n2027-01-04T02:00:00Z\n"));

  auto label = TestPage("Labels", "label", "now");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->params.at("text"), true);  // a text label: the payload is its text
  EXPECT_THAT(label->payload, HasSubstr("Labels"));

  auto a4 = TestPage("Office A4", "A4", "now");
  ASSERT_TRUE(a4);
  auto pdf = base::base64::Decode(a4->payload);
  ASSERT_TRUE(pdf);
  EXPECT_THAT(*pdf, StartsWith("%PDF-1.4\n"));
  EXPECT_THAT(*pdf, HasSubstr("(Office A4) '"));

  auto other = TestPage("X", "fax", "now");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "unsupported printer type: fax");
}

// The cross-reference table points at each object, and the start of the
// table is where startxref says: a reader that trusts it finds the page.
TEST(TestPageTest, ThePdfsOffsetsAreRight) {
  const std::string pdf = OnePagePdf({"a (b) \\ c", "caf\xc3\xa9"});
  EXPECT_THAT(pdf, HasSubstr("(a \\(b\\) \\\\ c) '"));
  EXPECT_THAT(pdf, HasSubstr("(caf) '"));  // outside Helvetica's ASCII: left out
  const std::size_t xref = pdf.find("\nxref\n") + 1;
  const std::size_t start = pdf.find("startxref\n");
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(std::stoul(pdf.substr(start + 10)), xref);
  for (int obj = 1; obj <= 5; ++obj) {
    const std::size_t entry = xref + std::string("xref\n0 6\n").size() + 20 * obj;
    const std::size_t at = std::stoul(pdf.substr(entry, 10));
    EXPECT_EQ(pdf.substr(at, std::to_string(obj).size() + 6), std::to_string(obj) + " 0 obj")
        << obj;
  }
  const std::size_t len = pdf.find("/Length ");
  const std::size_t begin = pdf.find("stream\n") + 7, end = pdf.find("\nendstream");
  EXPECT_EQ(std::stoul(pdf.substr(len + 8)), end - begin);
}

}  // namespace
}  // namespace gui
