// Pictures and text on receipt printers end to end: the real `hub` binary,
// driven over HTTP, renders PNG pictures and text in six scripts for an
// ESC/POS printer and a ZPL one (fake printers on loopback), and what they
// receive, decoded back to pixels, is the expected raster.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/base64.h"
#include "raster/image_fixtures.h"
#include "raster/raster.h"
#include "raster/text.h"
#include "support/fake_printer.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/raster_decode.h"
#include "support/receipt_printers.h"
#include "support/temp_dir.h"

namespace {

using base::json::Value;
using ::testing::HasSubstr;
using testsupport::Bitmap;
using testsupport::CommandAnswer;
using testsupport::FakePrinter;
namespace fixtures = raster::fixtures;

std::int64_t Int(const Value& v) { return static_cast<std::int64_t>(v.as_double()); }

class Rendered : public ::testing::Test, protected testsupport::ReceiptPrintersHub {
 protected:
  void SetUp() override { ASSERT_EQ(StartHub(HUB_BINARY), ""); }

  // Prints payload in format on printer; the answer must come.
  CommandAnswer Print(const std::string& printer, const std::string& format,
                      const std::string& payload, base::json::Object more = {}) {
    more.emplace("name", Value(printer));
    more.emplace("format", Value(format));
    auto a = Call("print", more, payload);
    EXPECT_TRUE(a) << a.error().text();
    return a ? *a : CommandAnswer{};
  }
  Value LastJob() {
    auto listed = Call("list_jobs", {});
    EXPECT_TRUE(listed);
    return listed->output.as_array().at(0);
  }
};

// 16x4 RGBA: the left half opaque black, the right half transparent black
// (white); centred on 576 dots.
const std::string kPng = fixtures::Png(16, 4, 4, [](int x, int) {
  return fixtures::Rgba{0, 0, 0, static_cast<std::uint8_t>(x < 8 ? 255 : 0)};
});

Bitmap Expected() {
  Bitmap bm;
  bm.width = 576;
  for (int y = 0; y < 4; ++y) {
    std::vector<std::uint8_t> row(576, 0);
    for (int x = 280; x < 288; ++x) row[static_cast<std::size_t>(x)] = 1;
    bm.rows.push_back(row);
  }
  return bm;
}

TEST_F(Rendered, PictureOnEscposAndZpl) {
  const CommandAnswer a = Print("till", "image", base::base64::Encode(kPng));
  EXPECT_EQ(a.output, Value("Sent"));
  EXPECT_EQ(a.error, "");
  const CommandAnswer z = Print("zebra", "image", base::base64::Encode(kPng));
  EXPECT_EQ(z.output, Value("Sent"));
  const auto esc = till.WaitJobs(1);
  const auto zpl = zebra.WaitJobs(1);
  ASSERT_EQ(esc.size(), 1u);
  ASSERT_EQ(zpl.size(), 1u);
  const Bitmap got = testsupport::DecodeEscposRaster(esc[0]);
  EXPECT_EQ(got, Expected());
  EXPECT_TRUE(got.cut);
  EXPECT_EQ(testsupport::DecodeZplGraphic(zpl[0]), Expected());
}

// Bands never higher than the profile says, and a reprint sends the very
// same bytes; a repeated job key prints nothing more.
TEST_F(Rendered, BandsReprintAndJobKey) {
  auto set = Call("set_printer_profile",
                  {{"name", Value("till")}, {"band_lines", Value(std::int64_t{50})}});
  ASSERT_TRUE(set && set->error.empty());
  const std::string tall = fixtures::Png(576, 300, 1, [](int x, int y) {
    const std::uint8_t v = (x / 8 + y / 8) % 2 ? 255 : 0;
    return fixtures::Rgba{v, v, v, 255};
  });
  const CommandAnswer a =
      Print("till", "image", base::base64::Encode(tall), {{"job_key", Value("pic-1")}});
  ASSERT_TRUE(a.job);
  const std::int64_t id = Int(a.job->as_object().at("id"));
  const CommandAnswer again =
      Print("till", "image", base::base64::Encode(tall), {{"job_key", Value("pic-1")}});
  EXPECT_EQ(Int(again.job->as_object().at("id")), id);
  auto re = Call("reprint", {{"id", Value(id)}});
  ASSERT_TRUE(re) << re.error().text();
  EXPECT_EQ(re->output, Value("Sent"));
  const auto jobs = till.WaitJobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], jobs[1]);
  const Bitmap bm = testsupport::DecodeEscposRaster(jobs[0]);
  EXPECT_EQ(bm.height(), 300);
  EXPECT_THAT(bm.bands, ::testing::Each(::testing::Le(50)));
  EXPECT_EQ(bm.bands.size(), 6u);
}

// Text in six scripts: what the printer gets is what the renderer makes
// with the same fonts (installed through install_font), and has ink.
TEST_F(Rendered, TextInSixScripts) {
  const std::pair<const char*, const char*> fonts[] = {
      {"NotoSansDevanagari", "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"},
      {"NotoSansThai", "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf"},
      {"wqy-zenhei", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"},
  };
  for (auto [name, file] : fonts) {
    auto in = Call("install_font", {{"name", Value(name)}},
                   base::base64::Encode(testsupport::ReadAll(file)));
    ASSERT_TRUE(in && in->error.empty()) << name;
  }
  // This process renders with the hub's store for the expected bytes.
  ::setenv("HOME", home.path().c_str(), 1);
  const std::string text =
      "Order 1234 — thank you\nمرحبا بكم\nהזמנה 1234\nनमस्ते दुनिया\nขอบคุณครับ\n谢谢惠顾，欢迎再来";
  for (const char* printer : {"till", "zebra"}) {
    SCOPED_TRACE(printer);
    const CommandAnswer a = Print(printer, "text", text, {{"size", Value(std::int64_t{12})}});
    EXPECT_EQ(a.output, Value("Sent"));
    EXPECT_EQ(a.error, "");
    raster::Profile p;
    if (std::string(printer) == "zebra") p.language = raster::Language::kZpl;
    raster::TextOptions o;
    o.size = 12;
    raster::TextStats stats;
    auto want = raster::RenderText(text, p, o, &stats);
    ASSERT_TRUE(want) << want.error().text();
    EXPECT_EQ(stats.missing, 0);
    EXPECT_EQ(stats.lines, 6);
    const auto got = (std::string(printer) == "zebra" ? zebra : till).WaitJobs(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], *want);
    const Bitmap bm = p.language == raster::Language::kZpl
                          ? testsupport::DecodeZplGraphic(got[0])
                          : testsupport::DecodeEscposRaster(got[0]);
    EXPECT_GT(bm.Black(), 2000);
    EXPECT_GT(bm.height(), 6 * 34);
  }
  EXPECT_THAT(hub->Stderr(), ::testing::Not(HasSubstr("Characters without a font")));
  Print("till", "text", "\U0010FFFD");
  EXPECT_THAT(hub->Stderr(), HasSubstr("Characters without a font printer=till missing=1"));
}

// Refused with its cause, nothing printed, the job recorded as failed.
TEST_F(Rendered, BadPayloadsAreFailedJobs) {
  const struct {
    const char* format;
    std::string payload;
    base::json::Object more;
    const char* error;
  } cases[] = {
      {"image", base::base64::Encode("GIF89a......"), {}, "not a PNG or JPEG image"},
      {"image",
       base::base64::Encode(kPng.substr(0, kPng.size() - 30)),
       {},
       "corrupt or truncated image: "},
      {"image",
       base::base64::Encode(fixtures::PngHeader(20000, 20000)),
       {},
       "image too large: 20000x20000 pixels"},
      {"image", "%%%", {}, "invalid base64 payload"},
      {"text", "hello", {{"font", Value("Nope")}}, "font \"Nope\" not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const CommandAnswer a = Print("till", c.format, c.payload, c.more);
    EXPECT_THAT(a.error, HasSubstr(c.error));
    const Value job = LastJob();
    EXPECT_EQ(job.as_object().at("state"), Value("failed"));
    EXPECT_THAT(job.as_object().at("reason").as_string(), HasSubstr(c.error));
  }
  // Refused at the door, no job: a bad format, dither, align, size, or a
  // rendering on a label printer.
  const struct {
    const char* printer;
    base::json::Object params;
    const char* error;
  } doors[] = {
      {"till", {{"format", Value("svg")}}, "invalid format: want raw, image, text or pdf"},
      {"till", {{"format", Value("image")}, {"dither", Value("ordered")}}, "invalid dither"},
      {"till", {{"format", Value("text")}, {"align", Value("justify")}}, "invalid align"},
      {"till", {{"format", Value("text")}, {"size", Value(std::int64_t{1000})}}, "invalid size"},
      {"labels", {{"format", Value("image")}}, "invalid format: image is for receipt printers"},
  };
  for (const auto& d : doors) {
    base::json::Object params = d.params;
    params.emplace("name", Value(d.printer));
    auto a = Call("print", params, "eA==");
    ASSERT_TRUE(a);
    EXPECT_THAT(a->error, HasSubstr(d.error));
  }
  auto listed = Call("list_jobs", {});
  EXPECT_EQ(listed->output.as_array().size(), std::size(cases));
  EXPECT_EQ(till.Accepted(), 0u);

  // Raw stays raw, byte for byte.
  const std::string raw = std::string("\x1b@raw\x00\xff\n", 8);
  EXPECT_EQ(Print("till", "raw", base::base64::Encode(raw)).output, Value("Sent"));
  EXPECT_EQ(till.WaitJobs(1), std::vector<std::string>{raw});
}

}  // namespace
