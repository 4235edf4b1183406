#include "raster/raster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <functional>

#include "raster/image_fixtures.h"
#include "support/raster_decode.h"

namespace raster {
namespace {

using ::testing::HasSubstr;
using testsupport::Bitmap;

// Decodes a rendering back to pixels, whatever the profile's language.
Bitmap Decode(const std::string& bytes, const Profile& p) {
  return p.language == Language::kZpl ? testsupport::DecodeZplGraphic(bytes)
                                      : testsupport::DecodeEscposRaster(bytes);
}

// The expected paper: width dots, rows from a function of (x, y).
Bitmap Paper(int width, int height, const std::function<bool(int, int)>& black) {
  Bitmap bm;
  bm.width = width;
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x)] = black(x, y) ? 1 : 0;
    bm.rows.push_back(std::move(row));
  }
  return bm;
}

struct PictureCase {
  const char* name;
  std::function<std::string()> file;
  ImageOptions options;
  int height;
  std::function<bool(int, int)> black;  // on 576-dot paper
};

// Each picture decoded back equals its expected raster, as ESC/POS and as
// ZPL.
TEST(RenderImage, DecodesBackToTheExpectedRaster) {
  const ImageOptions threshold{Dither::kThreshold, false};
  const PictureCase cases[] = {
      // 8x2 RGBA: opaque black, transparent black (white), black at alpha
      // 128 (gray 127: black) and at alpha 100 (gray 155: white); centred.
      {"png with alpha",
       [] {
         return fixtures::Png(8, 2, 4, [](int x, int) -> fixtures::Rgba {
           const std::uint8_t alpha[] = {255, 255, 0, 0, 128, 128, 100, 100};
           return {0, 0, 0, alpha[x]};
         });
       },
       threshold, 2,
       [](int x, int) { return x >= 284 && x < 292 && (x - 284 < 2 || (x - 284) / 2 == 2); }},
      {"one pixel wide",
       [] {
         return fixtures::Png(1, 10, 1, [](int, int) { return fixtures::Rgba{0, 0, 0, 255}; });
       },
       threshold, 10, [](int x, int) { return x == 287; }},
      // 1152 wide: columns in pairs, black then white; at half the width
      // each pair is one dot.
      {"wider than the paper",
       [] {
         return fixtures::Png(1152, 4, 1, [](int x, int) {
           const std::uint8_t v = (x / 2) % 2 ? 255 : 0;
           return fixtures::Rgba{v, v, v, 255};
         });
       },
       threshold, 2, [](int x, int) { return x % 2 == 0; }},
      {"upscaled when asked",
       [] {
         return fixtures::Png(2, 1, 4, [](int x, int) {
           return fixtures::Rgba{0, 0, 0, static_cast<std::uint8_t>(x ? 0 : 255)};
         });
       },
       {Dither::kThreshold, true},
       288,
       [](int x, int) { return x < 288; }},
      {"palette png, floyd_steinberg keeps pure black and white",
       [] { return fixtures::PalettePng(24, 3, [](int x, int y) { return (x + y) % 3 == 0; }); },
       {Dither::kFloydSteinberg, false},
       3,
       [](int x, int y) { return x >= 276 && x < 300 && (x - 276 + y) % 3 == 0; }},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file();
    for (Language lang : {Language::kEscpos, Language::kZpl}) {
      Profile p;
      p.language = lang;
      auto out = RenderImage(file, p, c.options);
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_EQ(Decode(*out, p), Paper(576, c.height, c.black)) << LanguageName(lang);
    }
  }
}

// A 576 x 20,000 picture goes out in bands of at most band_lines rows,
// then the feed and the cut; ZPL compresses its repeated rows.
TEST(RenderImage, TallPictureInBoundedBands) {
  const std::string file = fixtures::Png(576, 20000, 1, [](int x, int y) {
    const std::uint8_t v = (y / 10 + x / 64) % 2 ? 255 : 0;
    return fixtures::Rgba{v, v, v, 255};
  });
  const Bitmap want = Paper(576, 20000, [](int x, int y) { return (y / 10 + x / 64) % 2 == 0; });
  Profile p;
  p.band_lines = 100;
  p.feed_lines = 6;
  auto esc = RenderImage(file, p, {Dither::kFloydSteinberg, false});
  ASSERT_TRUE(esc) << esc.error().text();
  const Bitmap got = testsupport::DecodeEscposRaster(*esc);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.bands.size(), 200u);
  EXPECT_THAT(got.bands, ::testing::Each(::testing::Le(100)));
  EXPECT_TRUE(got.cut);
  EXPECT_EQ(got.feed, 6);

  p.language = Language::kZpl;
  auto zpl = RenderImage(file, p, {Dither::kFloydSteinberg, false});
  ASSERT_TRUE(zpl) << zpl.error().text();
  EXPECT_EQ(testsupport::DecodeZplGraphic(*zpl), want);
  EXPECT_THAT(*zpl, ::testing::StartsWith("^XA^PW576^LL20000^FO0,0^GFA,1440000,1440000,72,"));
  EXPECT_LT(zpl->size(), 100'000u);
}

TEST(RenderImage, ProfileWithoutCutOrFeed) {
  Profile p;
  p.cut = false;
  p.feed_lines = 0;
  p.width_dots = 12;  // not whole bytes: the last byte is padded white
  auto out = RenderImage(fixtures::Png(12, 1, 1,
                                       [](int, int) {
                                         return fixtures::Rgba{0, 0, 0, 255};
                                       }),
                         p, {});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::string("\x1b@\x1dv0\x00\x02\x00\x01\x00\xff\xf0", 12));
}

// Gray 100 of 255: threshold makes it black, the diffusing dithers about
// 61% black (155 / 255), Atkinson a little less (it drops a quarter of the
// error).
TEST(RenderImage, DithersKeepTheGrayLevel) {
  const std::string gray = fixtures::Png(64, 64, 1, [](int, int) {
    return fixtures::Rgba{100, 100, 100, 255};
  });
  const struct {
    Dither d;
    double lo, hi;
  } cases[] = {{Dither::kThreshold, 1.0, 1.0},
               {Dither::kFloydSteinberg, 0.58, 0.64},
               {Dither::kAtkinson, 0.55, 0.70}};
  for (const auto& c : cases) {
    Profile p;
    p.width_dots = 64;
    auto out = RenderImage(gray, p, {c.d, false});
    ASSERT_TRUE(out);
    const Bitmap bm = testsupport::DecodeEscposRaster(*out);
    const double share = bm.Black() / 4096.0;
    EXPECT_GE(share, c.lo) << static_cast<int>(c.d);
    EXPECT_LE(share, c.hi) << static_cast<int>(c.d);
    // Not in stripes: every row has black and, but for threshold, white.
    for (const auto& row : bm.rows) {
      const int n = static_cast<int>(std::count(row.begin(), row.end(), 1));
      EXPECT_GT(n, 0);
      if (c.d != Dither::kThreshold) {
        EXPECT_LT(n, 64);
      }
    }
  }
}

TEST(RenderImage, RefusesBadImagesWithTheirCause) {
  const std::string png = fixtures::Png(40, 40, 1, [](int x, int y) {
    return fixtures::Rgba{static_cast<std::uint8_t>(x * y), 0, 0, 255};
  });
  std::string bad_crc = png;
  bad_crc[bad_crc.size() / 2] ^= 0x55;  // inside the image data
  const struct {
    const char* name;
    std::string file;
    const char* error;
  } cases[] = {
      {"text", "hello, printer", "not a PNG or JPEG image"},
      {"empty", "", "not a PNG or JPEG image"},
      {"png cut short", png.substr(0, png.size() / 2), "corrupt or truncated image: "},
      {"png header only", png.substr(0, 20), "corrupt or truncated image: "},
      {"png damaged", bad_crc, "corrupt or truncated image: "},
      {"over 100 megapixels", fixtures::PngHeader(10001, 10000),
       "image too large: 10001x10000 pixels (at most 100 megapixels)"},
      // One pixel wide, but paper wide as printed: 576 x 200,000 dots.
      {"too long for the paper",
       fixtures::Png(1, 200000, 1,
                     [](int, int) {
                       return fixtures::Rgba{0, 0, 0, 255};
                     }),
       "image too long for the paper: image too large: 576x200000 pixels"},
  };
  for (const auto& c : cases) {
    auto out = RenderImage(c.file, Profile{}, {});
    ASSERT_FALSE(out) << c.name;
    EXPECT_THAT(out.error().text(), HasSubstr(c.error)) << c.name;
  }
}

TEST(Profile, ChecksItsRanges) {
  const struct {
    std::function<void(Profile&)> set;
    const char* error;
  } cases[] = {
      {[](Profile& p) { p.width_dots = 0; }, "invalid width: want 1 to 4096, got 0"},
      {[](Profile& p) { p.width_dots = 4097; }, "invalid width: want 1 to 4096, got 4097"},
      {[](Profile& p) { p.band_lines = 0; }, "invalid band_lines"},
      {[](Profile& p) { p.feed_lines = 256; }, "invalid feed_lines"},
      {[](Profile& p) { p.dpi = 50; }, "invalid dpi"},
  };
  EXPECT_TRUE(CheckProfile(Profile{}));
  for (const auto& c : cases) {
    Profile p;
    c.set(p);
    auto st = CheckProfile(p);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text(), HasSubstr(c.error));
  }
  EXPECT_FALSE(ParseDither("ordered"));
  EXPECT_FALSE(ParseLanguage("epl"));
}

}  // namespace
}  // namespace raster
