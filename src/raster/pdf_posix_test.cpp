/*
 * Checks page selection and PDF rendering from the outside: documents are built by fixtures,
 * passed to ForEachPdfPage or RenderPdf, and judged by page callbacks, error text or decoded
 * printer output. The picture tests turn ESC/POS or ZPL bytes back into bitmaps and count the
 * pixels that differ from pdftoppm's page at the same width, so they need that program installed.
 * One test reads Linux's /proc to measure memory during rendering. Error texts are compared word
 * for word, so new wording in the code has to be repeated here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "raster/pdf.h"
#include "support/pdf_fixtures.h"
#include "support/raster_decode.h"
#include "support/temp_dir.h"

namespace raster {
namespace {

using testsupport::Bitmap;
using testsupport::Differing;
using testsupport::MakePdf;
using testsupport::Pdftoppm;
using testsupport::Pgm;
using testsupport::ReceiptPage;

TEST(SelectPages, ReadsRangesAndNamesWhatIsWrong) {
  struct Case {
    std::string pages;
    int count;
    std::vector<int> want;
    std::string error;
  };
  // An empty list selects the whole document, and the order asked for is kept: " 2 , 1" gives 2,
  // then 1. An error quotes the whole list, not just the bad part, as "1,4" shows.
  const Case cases[] = {
      {"", 3, {1, 2, 3}, ""},
      {"1-3,5", 5, {1, 2, 3, 5}, ""},
      {" 2 , 1", 2, {2, 1}, ""},
      {"3-3", 3, {3}, ""},
      {"9-12", 3, {}, R"(pages "9-12": the document has 3 pages)"},
      {"1,4", 1, {}, R"(pages "1,4": the document has 1 page)"},
      {"0", 3, {}, R"(pages "0": want page numbers and ranges such as 1-3,5)"},
      {"3-1", 3, {}, R"(pages "3-1": want page numbers and ranges such as 1-3,5)"},
      {"1-", 3, {}, R"(pages "1-": want page numbers and ranges such as 1-3,5)"},
      {"1,,2", 3, {}, R"(pages "1,,2": want page numbers and ranges such as 1-3,5)"},
      {"two", 3, {}, R"(pages "two": want page numbers and ranges such as 1-3,5)"},
      {"-1", 3, {}, R"(pages "-1": want page numbers and ranges such as 1-3,5)"},
  };
  for (const Case& c : cases) {
    auto got = SelectPages(c.pages, c.count);
    // An empty error marks a row that must succeed. The ASSERT checks come before the result is
    // read, and a failing one ends the test, leaving later rows unchecked.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.pages << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.pages;
    } else {
      ASSERT_FALSE(got) << c.pages;
      EXPECT_EQ(got.error().text(), c.error);
      EXPECT_EQ(got.error().kind(), base::ErrorKind::kInvalidParameter);
    }
  }
}

TEST(Pdf, RefusesWhatIsNotAPrintableDocumentWithItsCause) {
  const std::string good = MakePdf({ReceiptPage(0)});
  struct Case {
    std::string name, file, pages, error;
  };
  // The damaged file starts with the PDF signature, so it passes the first check and is refused
  // only when Poppler tries to load it; the text and png rows stop at the signature.
  const Case cases[] = {
      {"text", "hello, printer", "", "not a PDF document"},
      {"png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'), "",
       "not a PDF document"},
      {"empty", "", "", "not a PDF document"},
      {"encrypted", testsupport::EncryptedPdf(), "",
       "the PDF document is encrypted: it cannot be printed without its password"},
      {"damaged", "%PDF-1.4\n" + std::string(2000, 'x'), "", "damaged PDF document"},
      {"page outside", good, "2", R"(pages "2": the document has 1 page)"},
  };
  for (const Case& c : cases) {
    // Must stay 0: a document is refused before a page is handed out, so nothing of it could have
    // been printed.
    int called = 0;
    auto st = ForEachPdfPage(c.file, 576, c.pages, [&](const GrayPage&) -> base::Status {
      ++called;
      return {};
    });
    ASSERT_FALSE(st) << c.name;
    // Only the start is compared, because a damaged document's message goes on with a detail after
    // these words.
    EXPECT_TRUE(st.error().text().starts_with(c.error)) << c.name << ": " << st.error().text();
    EXPECT_EQ(called, 0) << c.name;
    auto rendered = RenderPdf(c.file, Profile{}, {Dither::kFloydSteinberg, c.pages});
    ASSERT_FALSE(rendered) << c.name;
    EXPECT_EQ(rendered.error().text(), st.error().text());
  }
}

// A 2-page 80 mm receipt as ESC/POS bands and as ZPL labels, matched
// against pdftoppm's rendering of each page at the printer's width: the
// same library, so only rounding at edges may differ.
TEST(Pdf, ReceiptPagesMatchPdftoppmAtThePrintersWidth) {
  testsupport::TempDir dir;
  const std::string file = MakePdf({ReceiptPage(1), ReceiptPage(5)});
  const Pgm one = Pdftoppm(dir, file, 1, 576);
  const Pgm two = Pdftoppm(dir, file, 2, 576);
  ASSERT_EQ(one.width, 576) << "pdftoppm (poppler-utils) failed";
  ASSERT_EQ(two.height, one.height);
  // Scales with the page: 576 by 1000 pixels would allow 1152 differing ones.
  const int allowed = one.width * one.height / 500;  // 0.2 %

  PdfOptions threshold{Dither::kThreshold, ""};
  auto escpos = RenderPdf(file, Profile{}, threshold);
  ASSERT_TRUE(escpos) << escpos.error().text();
  const Bitmap strip = testsupport::DecodeEscposRaster(*escpos);
  EXPECT_EQ(strip.height(), one.height + two.height);
  EXPECT_TRUE(strip.cut);
  // find gives the first match, so a position three bytes from the end shows both that no cut
  // comes earlier and that nothing follows it.
  EXPECT_EQ(escpos->find(std::string("\x1dV", 2)), escpos->size() - 3) << "one cut, at the end";
  EXPECT_GT(strip.Black(), 1000);
  for (int b : strip.bands) EXPECT_LE(b, Profile{}.band_lines);
  // Page two is compared from row one.height down, where it starts in the joined strip. The lower
  // bounds below keep a negative count from passing as a close match.
  const int d1 = Differing(strip, 0, one), d2 = Differing(strip, one.height, two);
  RecordProperty("differing", std::to_string(d1) + "," + std::to_string(d2));
  EXPECT_GE(d1, 0);
  EXPECT_LE(d1, allowed);
  EXPECT_GE(d2, 0);
  EXPECT_LE(d2, allowed);
  // Comparing the first page with the wrong reference must fail the tolerance; otherwise the
  // matches above would prove little.
  EXPECT_GT(Differing(strip, 0, two), allowed) << "the pages differ, and the order shows";

  Profile zpl;
  zpl.language = Language::kZpl;
  auto labels = RenderPdf(file, zpl, {Dither::kThreshold, "2"});
  ASSERT_TRUE(labels) << labels.error().text();
  EXPECT_EQ(labels->find("^XA", 1), std::string::npos) << "one label for the one page asked";
  const Bitmap label = testsupport::DecodeZplGraphic(*labels);
  EXPECT_LE(Differing(label, 0, two), allowed);
  EXPECT_GE(Differing(label, 0, two), 0);
  auto both = RenderPdf(file, zpl, {Dither::kFloydSteinberg, ""});
  ASSERT_TRUE(both);
  // Searching from 1 skips the opening ^XA, so a match is the start of a second label, which is
  // then decoded alone.
  const std::size_t second = both->find("^XA", 1);
  ASSERT_NE(second, std::string::npos) << "a label a page";
  EXPECT_EQ(testsupport::DecodeZplGraphic(std::string_view(*both).substr(second)).height(),
            two.height);
}

#ifdef __SANITIZE_ADDRESS__
// A constant instead of an #ifdef around the memory test, so that its body is compiled in both
// builds.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A long page is drawn in bands (2048 rows); the seam does not show.
TEST(Pdf, ALongPageMatchesPdftoppmAcrossItsBands) {
  testsupport::TempDir dir;
  // 226.77 points are 80 mm. At 576 dots wide, 1200 points come to about 3048 rows: one full band
  // and a shorter second one.
  const std::string file = MakePdf({ReceiptPage(3, 226.77, 1200)});
  const Pgm ref = Pdftoppm(dir, file, 1, 576);
  ASSERT_GT(ref.height, 2048) << "pdftoppm (poppler-utils) failed";
  auto out = RenderPdf(file, Profile{}, {Dither::kThreshold, ""});
  ASSERT_TRUE(out) << out.error().text();
  const Bitmap strip = testsupport::DecodeEscposRaster(*out);
  ASSERT_EQ(strip.height(), ref.height);
  EXPECT_LE(Differing(strip, 0, ref), ref.width * ref.height / 500);
  EXPECT_GE(Differing(strip, 0, ref), 0);
}

// Peak resident memory growth of the process while f runs, in bytes: the
// high-water mark is reset first (clear_refs 5).
template <class F>
long PeakGrowth(F f) {
  // A line such as "VmRSS: 1234 kB" gives 1234 * 1024: atol skips the blanks and stops at the
  // unit. A missing field gives -1.
  auto field = [](const char* name) {
    std::ifstream s("/proc/self/status");
    std::string line;
    while (std::getline(s, line))
      if (line.starts_with(name)) return std::atol(line.c_str() + std::strlen(name)) * 1024;
    return -1L;
  };
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  // Read after the reset, which has reached the kernel because the braces above close the file.
  // Growth is thus counted from the present level, not from an earlier test's peak.
  const long before = field("VmRSS:");
  f();
  return field("VmHWM:") - before;
}

// 50 A4 pages at 1200 dots wide: held together as gray they would take
// 100 MB (and 400 MB as Poppler's colour images); a page at a time, a few.
TEST(Pdf, RendersAPageAtATime) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: no peak to measure";
  std::vector<testsupport::PdfPage> pages;
  for (int i = 0; i < 50; ++i) pages.push_back(ReceiptPage(i, 595.28, 841.89));
  const std::string file = MakePdf(pages);
  int seen = 0;
  std::uint64_t black = 0;
  // The document is built before this point, so its own bytes belong to the baseline and not to
  // the growth.
  const long growth = PeakGrowth([&] {
    auto st = ForEachPdfPage(file, 1200, "", [&](const GrayPage& p) -> base::Status {
      ++seen;
      EXPECT_EQ(p.width, 1200);
      // 841.89 * 1200 / 595.28 is 1697.13, and a part row counts as a whole one.
      EXPECT_EQ(p.height, 1698);
      for (auto v : p.pixels) black += v < 128;
      return {};
    });
    EXPECT_TRUE(st) << st.error().text();
  });
  EXPECT_EQ(seen, 50);
  EXPECT_GT(black, 50u * 10000u);
  EXPECT_GE(growth, 0);
  RecordProperty("peak_growth_kib", static_cast<int>(growth >> 10));
  // One gray page is about 2 MB, so 50 kept together would need some 97 MiB and break this limit.
  EXPECT_LT(growth, 40L << 20) << "peak growth " << (growth >> 20) << " MiB";
}

TEST(Pdf, StopsAtTheFirstPageThatFails) {
  const std::string file = MakePdf({ReceiptPage(0), ReceiptPage(1), ReceiptPage(2)});
  std::vector<int> seen;
  // Page 1 fails as the second of three: page 2 must not be drawn, and the callback's own error
  // must come back unchanged.
  auto st = ForEachPdfPage(file, 100, "3,1,2", [&](const GrayPage& p) -> base::Status {
    seen.push_back(p.number);
    if (p.number == 1) return base::Fail("printer gone");
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "printer gone");
  EXPECT_EQ(seen, (std::vector<int>{3, 1}));
}

}  // namespace
}  // namespace raster
