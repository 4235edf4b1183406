// PDF documents on receipt and label printers end to end: the real `hub`
// binary, driven over HTTP, prints a PDF on an ESC/POS printer, a ZPL
// printer (loopback stand-ins) and a Brother QL label (a brother_ql
// stand-in), and what arrives, decoded, is pdftoppm's rendering of the same
// pages at the same width. Documents that cannot print are failed jobs
// with their cause, and nothing arrives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/base64.h"
#include "raster/decode.h"
#include "support/fake_printer.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/pdf_fixtures.h"
#include "support/raster_decode.h"
#include "support/receipt_printers.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using ::testing::HasSubstr;
using testsupport::Bitmap;
using testsupport::CommandAnswer;
using testsupport::MakePdf;
using testsupport::ReceiptPage;

// GoogleTest builds a new fixture object and runs SetUp again for each test. Both the hub and the
// fake brother_ql keep their files under home, while refs holds the reference renderings.
class PdfPrinting : public ::testing::Test, protected testsupport::ReceiptPrintersHub {
 protected:
  void SetUp() override {
    // brother_ql's stand-in keeps each image it is given as label-N.png.
    fs::create_directories(home.path() / "bin");
    // The script numbers an image by counting the label- files already there, so the first is
    // label-0.png and the next label-1.png. The image is the last argument, which the empty for
    // loop leaves in $last. A discover call answers and exits first, so it adds no label.
    testsupport::WriteAll(
        home / "bin/brother_ql",
        "#!/bin/sh\nd='" + home.path().string() +
            "'\nif [ \"$3\" = discover ]; then echo tcp://127.0.0.1:9; exit 0; fi\n"
            "for last in \"$@\"; do :; done\nn=$(ls \"$d\" | grep -c '^label-')\n"
            "cp \"$last\" \"$d/label-$n.png\"\necho printed\n");
    chmod((home / "bin/brother_ql").c_str(), 0755);
    ASSERT_EQ(StartHub(HUB_BINARY, {{"PATH", (home.path() / "bin").string() + ":/usr/bin:/bin"}}),
              "");
  }

  // A call that gets no answer is recorded as a failure here and yields an empty CommandAnswer, so
  // callers can read error without checking first. An error the hub reports is not a failure at
  // this point; the tests compare it themselves.
  CommandAnswer PrintPdf(const std::string& printer, const std::string& pdf,
                         base::json::Object more = {}) {
    more.emplace("name", Value(printer));
    more.emplace("format", Value("pdf"));
    auto a = Call("print", more, base::base64::Encode(pdf));
    EXPECT_TRUE(a) << a.error().text();
    return a ? *a : CommandAnswer{};
  }
  // The tests rely on the newest job being first: front() or at(0) is the latest, back() the
  // oldest.
  Value Jobs() {
    auto listed = Call("list_jobs", {});
    EXPECT_TRUE(listed);
    return listed ? listed->output : Value();
  }
  // The iterator does not descend into bin, and each name test adds 0 or 1. The prefix must stay
  // the one the script in SetUp writes.
  int Labels() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(home.path()))
      n += e.path().filename().string().starts_with("label-");
    return n;
  }

  testsupport::TempDir refs;
};

TEST_F(PdfPrinting, ReceiptAndZplPagesAreThoseOfPdftoppm) {
  // Two different pages, so that a swapped, repeated or missing page shows up in the comparison.
  const std::string pdf = MakePdf({ReceiptPage(2), ReceiptPage(7)});
  const auto one = testsupport::Pdftoppm(refs, pdf, 1, 576);
  const auto two = testsupport::Pdftoppm(refs, pdf, 2, 576);
  ASSERT_EQ(one.width, 576) << "pdftoppm (poppler-utils) failed";
  // One dot in 500 may differ; a page 1000 rows high gives 576 * 1000 / 500 = 1152 dots.
  const int allowed = one.width * one.height / 500;

  // Threshold decides each dot from its own pixel, which keeps the dots comparable with the
  // reference; error diffusion would spread them.
  CommandAnswer a = PrintPdf("till", pdf, {{"dither", Value("threshold")}});
  EXPECT_EQ(a.error, "");
  const auto jobs = till.WaitJobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  const Bitmap strip = testsupport::DecodeEscposRaster(jobs[0]);
  EXPECT_TRUE(strip.cut);
  // The pages follow each other with no extra rows between them, so page two starts at row
  // one.height of the strip.
  ASSERT_EQ(strip.height(), one.height + two.height);
  EXPECT_LE(testsupport::Differing(strip, 0, one), allowed);
  EXPECT_LE(testsupport::Differing(strip, one.height, two), allowed);

  a = PrintPdf("zebra", pdf, {{"pages", Value("2")}, {"dither", Value("threshold")}});
  EXPECT_EQ(a.error, "");
  const auto labels = zebra.WaitJobs(1);
  ASSERT_EQ(labels.size(), 1u);
  const Bitmap label = testsupport::DecodeZplGraphic(labels[0]);
  // With pages set to 2 the label holds just the second page, compared from row 0.
  ASSERT_EQ(label.height(), two.height);
  EXPECT_LE(testsupport::Differing(label, 0, two), allowed);

  // A reprint sends the printer's bytes of the first job again.
  const Value listed = Jobs();
  // The till's job came before the zebra's, so it is the last entry. listed is kept in a variable
  // because first refers into it.
  const Value& first = listed.as_array().back();
  ASSERT_EQ(first.as_object().at("printer"), Value("till"));
  auto again = Call("reprint", {{"id", first.as_object().at("id")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->error, "");
  const auto both = till.WaitJobs(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1], both[0]);
}

// A page becomes the label image brother_ql prints, at the label's width
// (696 dots), gray as Poppler renders it.
TEST_F(PdfPrinting, QlLabelIsThePageAtTheLabelsWidth) {
  const std::string pdf = MakePdf({ReceiptPage(1, 175.75, 82.2), ReceiptPage(3, 175.75, 82.2)});
  const auto ref = testsupport::Pdftoppm(refs, pdf, 2, 696);
  ASSERT_EQ(ref.width, 696) << "pdftoppm (poppler-utils) failed";
  CommandAnswer a = PrintPdf("labels", pdf, {{"pages", Value("2")}});
  EXPECT_EQ(a.error, "");
  ASSERT_EQ(Labels(), 1);
  const std::string png = testsupport::ReadAll(home / "label-0.png");
  // The image is read row by row. Its width is checked before the loop because the row buffer
  // holds exactly 696 bytes.
  auto rows = raster::OpenPng(png);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ((*rows)->width(), 696);
  ASSERT_EQ((*rows)->height(), ref.height);
  std::vector<std::uint8_t> row(696);
  int off = 0;
  for (int y = 0; y < ref.height; ++y) {
    ASSERT_TRUE((*rows)->Next(row));
    for (int x = 0; x < 696; ++x) {
      // The cast keeps bright pixels positive: as a signed char, 200 would read as -56 and spoil
      // the difference.
      const int want =
          static_cast<unsigned char>(ref.pixels[static_cast<std::size_t>(y * 696 + x)]);
      // Gray levels up to 8 apart count as equal: 200 against 193 adds nothing, 200 against 209
      // adds one.
      off += std::abs(want - row[static_cast<std::size_t>(x)]) > 8;
    }
  }
  EXPECT_LE(off, 696 * ref.height / 500);

  // Both pages: two labels, in order; the reprint renders them again.
  a = PrintPdf("labels", pdf);
  EXPECT_EQ(a.error, "");
  // label-0 is page 2 from the first job. This job adds label-1 (page 1) and label-2 (page 2), and
  // the reprint below adds label-3 and label-4 in the same order.
  EXPECT_EQ(Labels(), 3);
  EXPECT_EQ(testsupport::ReadAll(home / "label-2.png"), png);
  const Value listed = Jobs();
  auto again = Call("reprint", {{"id", listed.as_array().front().as_object().at("id")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->error, "");
  EXPECT_EQ(Labels(), 5);
  EXPECT_EQ(testsupport::ReadAll(home / "label-3.png"), testsupport::ReadAll(home / "label-1.png"));
  EXPECT_EQ(testsupport::ReadAll(home / "label-4.png"), png);
}

TEST_F(PdfPrinting, DocumentsThatCannotPrintAreFailedJobsWithTheirCause) {
  const std::string three = MakePdf({ReceiptPage(0), ReceiptPage(1), ReceiptPage(2)});
  // The third case has a PDF signature but no usable body, so it gets past the check that stops
  // the first. The page cases use a sound three-page document, which leaves the pages value as the
  // sole cause.
  const struct {
    const char* printer;
    std::string pdf;
    base::json::Object more;
    const char* error;
  } cases[] = {
      {"till", "plain text, no document", {}, "not a PDF document"},
      {"till", testsupport::EncryptedPdf(), {}, "the PDF document is encrypted"},
      {"till", "%PDF-1.7\n" + std::string(3000, '#'), {}, "damaged PDF document"},
      {"till", three, {{"pages", Value("9-12")}}, R"(pages "9-12": the document has 3 pages)"},
      {"zebra", three, {{"pages", Value("2-x")}}, R"(pages "2-x": want page numbers)"},
      {"labels", "GIF89a", {}, "not a PDF document"},
      {"labels", three, {{"pages", Value("4")}}, R"(pages "4": the document has 3 pages)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const CommandAnswer a = PrintPdf(c.printer, c.pdf, c.more);
    EXPECT_THAT(a.error, HasSubstr(c.error));
    // The job is copied out, since the list Jobs() returns is gone at the end of the statement.
    const Value job = Jobs().as_array().at(0);
    EXPECT_EQ(job.as_object().at("state"), Value("failed"));
    EXPECT_THAT(job.as_object().at("reason").as_string(), HasSubstr(c.error));
  }
  // One job per case, seven in all: a refused document still leaves exactly one record.
  EXPECT_EQ(Jobs().as_array().size(), std::size(cases));
  EXPECT_EQ(till.Accepted(), 0u);
  EXPECT_EQ(zebra.Accepted(), 0u);
  EXPECT_EQ(Labels(), 0);
}

}  // namespace
