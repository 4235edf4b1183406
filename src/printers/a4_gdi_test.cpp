/*
 * Tests the choice of device settings, the band arithmetic and the order of surface calls, using
 * real PDFs made by the test support code but no printer. PapersOnly supplies a fixed paper list
 * and RecordingSurface writes each drawing call, with its coordinates, as a line of text. A test
 * runs PrintPdfThroughGdi and compares those lines, so both geometry and call order are checked at
 * once. Setting fail_at on the surface makes a chosen call fail, which shows how a document is
 * abandoned.
 */
#include "printers/a4_gdi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/pdf_fixtures.h"

namespace printers {
namespace {

using ::testing::ElementsAre;
using testsupport::MakePdf;
using testsupport::ReceiptPage;

// Id 300 is not among the ids PaperMedia knows, so that paper is found by its driver name. The
// order here is the order in which refusals list the papers.
const std::vector<DevicePaper> kPapers = {{9, "A4"}, {1, "Letter"}, {300, "Receipt 80mm"}};
const std::vector<DeviceBin> kBins = {{7, "Automatically Select"}, {260, "Tray 2"}};

TEST(GdiDevModeForTest, OptionsBecomeDevModeFieldsOrRefusalsNamingWhatIsOffered) {
  struct Case {
    const char* name;
    A4Options options;
    GdiDevMode want;
    // Empty when the options must be accepted; otherwise the exact refusal text, and want is not
    // looked at.
    std::string error;
  };
  const Case cases[] = {
      {"no options keep the driver's", {}, {}, ""},
      {"copies and long-edge duplex",
       {.copies = 2, .sides = "two-sided-long-edge"},
       {.copies = 2, .duplex = 2},
       ""},
      {"short edge", {.sides = "two-sided-short-edge"}, {.duplex = 3}, ""},
      {"one-sided", {.sides = "one-sided"}, {.duplex = 1}, ""},
      {"landscape monochrome",
       {.orientation = "landscape", .color = "monochrome"},
       {.orientation = 2, .color = 1},
       ""},
      {"portrait color",
       {.orientation = "portrait", .color = "color"},
       {.orientation = 1, .color = 2},
       ""},
      {"media by the hub's name", {.media = "letter"}, {.paper_size = 1}, ""},
      {"media by the driver's own name", {.media = "receipt 80MM"}, {.paper_size = 300}, ""},
      {"tray by name, any case", {.tray = "tray 2"}, {.default_source = 260}, ""},
      {"pages and fit set nothing", {.pages = "1-2", .fit = "fit"}, {}, ""},
      {"unknown media",
       {.media = "A3"},
       {},
       R"(media "A3" is not offered by the printer: it offers A4, Letter, Receipt 80mm)"},
      {"unknown tray",
       {.tray = "Manual"},
       {},
       R"(tray "Manual" is not offered by the printer: it offers Automatically Select, Tray 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = GdiDevModeFor(c.options, kPapers, kBins);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  // With no bins at all the refusal must still read as a sentence.
  auto none = GdiDevModeFor({.tray = "Tray 1"}, kPapers, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), R"(tray "Tray 1" is not offered by the printer: it offers none)");
}

TEST(GdiBandRowsTest, FitsTheBudgetAndStaysWithinThePage) {
  EXPECT_EQ(GdiBandRows(4096, 7000, kGdiBandBytes), 4096);  // 16 MiB of 4096-byte rows
  // The budget would allow 4096 rows, but the page has 100.
  EXPECT_EQ(GdiBandRows(4096, 100, kGdiBandBytes), 100);
  EXPECT_EQ(GdiBandRows(5000, 7000, 100), 1);  // a row over the budget still draws
  // Zero width, height and budget must neither divide by zero nor return 0 rows.
  EXPECT_EQ(GdiBandRows(0, 0, 0), 1);
}

// Printing takes nothing but the papers from the device, since bins come from the surface, so the
// other answers are plain placeholders.
class PapersOnly final : public PrinterDevice {
 public:
  base::Result<DeviceDefaults> Defaults(const std::string&) override { return DeviceDefaults{}; }
  std::vector<DevicePaper> Papers(const std::string&) override { return kPapers; }
  std::vector<std::string> Bins(const std::string&) override { return {}; }
  std::vector<std::pair<long, long>> Resolutions(const std::string&) override { return {}; }
  long Ask(const std::string&, Value) override { return -1; }
};

// Records GDI's calls in order, and the rows drawn; fails the call named
// in fail_at.
class RecordingSurface final : public GdiSurface {
 public:
  GdiPage page{.dpi_x = 300, .dpi_y = 300, .width = 2400, .height = 3400};
  // Matched as a prefix of the recorded line: "Band" fails the first band wherever it is drawn.
  // Empty means nothing fails.
  std::string fail_at;
  std::vector<std::string> calls;
  GdiDevMode mode;
  long rows_drawn = 0;

  std::vector<DeviceBin> Bins(const std::string&) override { return kBins; }
  base::Result<GdiPage> Open(const std::string& printer, const GdiDevMode& m,
                             const std::string&) override {
    // Kept even when Open is then made to fail, so a test can still see the settings asked for.
    mode = m;
    if (auto f = Call("Open " + printer); !f) return base::Fail(f.error());
    return page;
  }
  base::Status StartPage() override { return Call("StartPage"); }
  base::Status DrawBand(int x, int y, int w, int h, int width, int rows,
                        const std::uint8_t* pixels) override {
    rows_drawn += rows;
    // Reads width * rows bytes, which holds the caller to tightly packed rows, and counts the
    // pixels darker than middle gray.
    for (int i = 0; i < width * rows; ++i) dark += pixels[i] < 128;
    return Call("Band " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) +
                "x" + std::to_string(h) + " from " + std::to_string(width) + "x" +
                std::to_string(rows));
  }
  base::Status EndPage() override { return Call("EndPage"); }
  base::Status EndDoc() override { return Call("EndDoc"); }
  void Abort() override { calls.push_back("Abort"); }
  long dark = 0;

 private:
  base::Status Call(std::string what) {
    const bool fail = !fail_at.empty() && what.starts_with(fail_at);
    // Recorded whether or not it fails, so the failing call appears in the log just before Abort.
    calls.push_back(std::move(what));
    if (fail) return base::Fail(fail_at + " failed: the printer is gone");
    return {};
  }
};

// Three A4 pages (595x842 pt).
std::string ThreePages() {
  return MakePdf({ReceiptPage(1, 595, 842), ReceiptPage(2, 595, 842), ReceiptPage(3, 595, 842)});
}

TEST(PrintPdfThroughGdiTest, PagesAreDrawnInBandsFittedToThePrintableArea) {
  PapersOnly device;
  RecordingSurface s;
  // A budget of 1000 rows of 2400 dots: each page (2400x3397 dots)
  // in four bands, centred vertically on the 3400-dot area.
  auto r = PrintPdfThroughGdi(ThreePages(), "Office",
                              {.copies = 2, .sides = "two-sided-long-edge", .pages = "1,3"}, device,
                              s, 2400 * 1000);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "Sent");
  EXPECT_EQ(s.mode, (GdiDevMode{.copies = 2, .duplex = 2}));
  // The 3397 rows leave 3 of the 3400 dots free; half of that, 1.5, rounds to a top of 2. Three
  // bands of 1000 rows leave 397 for the last, which ends at dot 3399.
  const std::vector<std::string> page = {"StartPage",
                                         "Band 0,2 2400x1000 from 2400x1000",
                                         "Band 0,1002 2400x1000 from 2400x1000",
                                         "Band 0,2002 2400x1000 from 2400x1000",
                                         "Band 0,3002 2400x397 from 2400x397",
                                         "EndPage"};
  std::vector<std::string> want = {"Open Office"};
  want.insert(want.end(), page.begin(), page.end());
  // The same lines again for page 3: the position is worked out anew and comes out equal, as the
  // pages are the same size.
  want.insert(want.end(), page.begin(), page.end());
  want.push_back("EndDoc");
  EXPECT_EQ(s.calls, want);
  EXPECT_GT(s.dark, 0);  // the pages' ink reached the device
}

TEST(PrintPdfThroughGdiTest, WideDevicesAndUnevenResolutionsStretchThePage) {
  PapersOnly device;
  RecordingSurface s;
  // 1200x600 dpi, 9600x6800 dots: rendered 4096 wide (the renderer's
  // widest), stretched to the width; rows are half as tall in dots.
  s.page = {.dpi_x = 1200, .dpi_y = 600, .width = 9600, .height = 6800};
  ASSERT_TRUE(PrintPdfThroughGdi(ThreePages(), "P", {.pages = "2"}, device, s));
  // A rendered row covers 9600 / 4096 * 600 / 1200 = 1.171875 dots, so the 5797 rows are about
  // 6793 dots tall and start at 3. The first 4096 rows take 4800 dots and end at 4803, where the
  // second band begins; it ends at 6796, which makes it 1993 dots tall.
  EXPECT_THAT(s.calls, ElementsAre("Open P", "StartPage", "Band 0,3 9600x4800 from 4096x4096",
                                   "Band 0,4803 9600x1993 from 4096x1701", "EndPage", "EndDoc"));
  // 4096 + 1701: no row is skipped or drawn twice between the bands.
  EXPECT_EQ(s.rows_drawn, 5797);
}

// Covers refusals from the reading pass (not a PDF, a page selection outside the document,
// encryption) and from the choice of settings (unknown media).
TEST(PrintPdfThroughGdiTest, BadDocumentsAndOptionsPrintNothing) {
  PapersOnly device;
  const struct {
    std::string pdf;
    A4Options options;
    std::string error;
  } cases[] = {
      {"not a pdf", {}, "not a PDF document"},
      {ThreePages(), {.pages = "9-12"}, R"(pages "9-12": the document has 3 pages)"},
      {ThreePages(),
       {.media = "A3"},
       R"(media "A3" is not offered by the printer: it offers A4, Letter, Receipt 80mm)"},
      {testsupport::EncryptedPdf(),
       {},
       "the PDF document is encrypted: it cannot be printed without its password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    RecordingSurface s;
    auto r = PrintPdfThroughGdi(c.pdf, "P", c.options, device, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    // No recorded call means that Open was not reached. Bins is not recorded, so the media case
    // may ask for it.
    EXPECT_THAT(s.calls, ElementsAre());
  }
}

TEST(PrintPdfThroughGdiTest, ADeviceFailureAbortsTheDocument) {
  PapersOnly device;
  // One failure inside a page, one at its end and one after the last page, since EndDoc is handled
  // apart from the drawing loop.
  for (const char* at : {"Band", "EndPage", "EndDoc"}) {
    SCOPED_TRACE(at);
    RecordingSurface s;
    s.fail_at = at;
    auto r = PrintPdfThroughGdi(ThreePages(), "P", {}, device, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string(at) + " failed: the printer is gone");
    EXPECT_EQ(s.calls.back(), "Abort");
    // The failing call stands right before Abort, so nothing more was drawn after the failure.
    EXPECT_TRUE(s.calls.end()[-2].starts_with(at));
  }
  RecordingSurface s;
  s.fail_at = "Open";
  ASSERT_FALSE(PrintPdfThroughGdi(ThreePages(), "P", {}, device, s));
  EXPECT_THAT(s.calls, ElementsAre("Open P"));  // nothing opened, nothing to abort
}

}  // namespace
}  // namespace printers
