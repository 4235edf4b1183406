// JPEG pictures (builds with libjpeg).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>

#include "raster/raster.h"
#include "support/raster_decode.h"

namespace raster {
namespace {

using ::testing::HasSubstr;

// 8-bit gray JPEG at quality 95.
std::string Jpeg(int w, int h, const std::function<std::uint8_t(int x, int y)>& gray) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // With mem null libjpeg allocates the buffer itself and enlarges it as needed; the caller then
  // owns it and releases it with free.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) row[static_cast<std::size_t>(x)] = gray(x, y);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // mem and size are final only after jpeg_finish_compress, so the copy is made here, ahead of the
  // free.
  std::string out(reinterpret_cast<const char*>(mem), size);
  std::free(mem);
  return out;
}

TEST(RenderImage, JpegDecodesBack) {
  // Black and white halves meeting on a block edge survive compression.
  const std::string file = Jpeg(16, 16, [](int x, int) { return x < 8 ? 0 : 255; });
  for (Language lang : {Language::kEscpos, Language::kZpl}) {
    Profile p;
    p.language = lang;
    auto out = RenderImage(file, p, {Dither::kThreshold, false});
    ASSERT_TRUE(out) << out.error().text();
    const testsupport::Bitmap bm = lang == Language::kZpl ? testsupport::DecodeZplGraphic(*out)
                                                          : testsupport::DecodeEscposRaster(*out);
    ASSERT_EQ(bm.height(), 16);
    // Each line is 576 dots and the 16-pixel picture sits in its middle: it starts at (576 - 16) /
    // 2 = 280, so its black left half covers dots 280 to 287.
    for (const auto& row : bm.rows)
      for (int x = 0; x < 576; ++x)
        EXPECT_EQ(row[static_cast<std::size_t>(x)], x >= 280 && x < 288 ? 1 : 0);
  }
}

TEST(RenderImage, RefusesDamagedJpeg) {
  // x ^ y gives changing grays from 0 to 63, so the file has picture data to lose.
  const std::string jpeg =
      Jpeg(64, 64, [](int x, int y) { return static_cast<std::uint8_t>((x ^ y) & 0xff); });
  // libjpeg only warns when its input ends early and makes up the rest, so refusing the half file
  // depends on the decoder treating warnings as errors. Four bytes end before any picture size is
  // given.
  for (const std::string& bad : {jpeg.substr(0, jpeg.size() / 2), jpeg.substr(0, 4)}) {
    auto out = RenderImage(bad, Profile{}, {});
    ASSERT_FALSE(out);
    EXPECT_THAT(out.error().text(), HasSubstr("corrupt or truncated image: "));
  }
}

}  // namespace
}  // namespace raster
