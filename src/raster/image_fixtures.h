// Small PNG and JPEG files made in memory for the raster tests.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace raster::fixtures {

struct Rgba {
  std::uint8_t r, g, b, a;
};

namespace detail {
// libpng hands back the pointer given to png_set_write_fn, here the output string, so the file
// grows in memory.
inline void Append(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// Nothing is buffered, yet the function is needed: given a null one, libpng falls back to its
// default flush, which takes the io pointer for a FILE.
inline void Flush(png_structp) {}

inline std::string WritePng(int w, int h, int color, int channels,
                            const std::vector<png_color>& palette,
                            const std::function<void(int y, std::uint8_t* row)>& fill) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // No error callback was given, so libpng reports a failure in the calls below by jumping back
  // here, where it turns into an exception.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
  png_set_write_fn(png, &out, Append, Flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, color,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Must come before png_write_info, which writes the PLTE chunk along with the header.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  // One buffer serves all rows, so fill has to set each byte or the last row's value stays. At 8
  // bits a sample is one byte: 5 RGBA pixels take 5 * 4 = 20.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * static_cast<std::size_t>(channels));
  for (int y = 0; y < h; ++y) {
    fill(y, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The CRC-32 that PNG puts after each chunk, worked out bit by bit without a table. It covers the
// chunk's type and data but not its length field.
inline std::uint32_t Crc(const std::string& s) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// PNG stores its integers with the highest byte first: 13 becomes 00 00 00 0d.
inline std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
}  // namespace detail

// channels 1: 8-bit gray from r; 4: RGBA.
inline std::string Png(int w, int h, int channels, const std::function<Rgba(int x, int y)>& px) {
  return detail::WritePng(w, h, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_GRAY, channels,
                          {}, [&](int y, std::uint8_t* row) {
                            for (int x = 0; x < w; ++x) {
                              const Rgba p = px(x, y);
                              if (channels == 4) {
                                row[x * 4] = p.r, row[x * 4 + 1] = p.g, row[x * 4 + 2] = p.b,
                                        row[x * 4 + 3] = p.a;
                              } else {
                                row[x] = p.r;
                              }
                            }
                          });
}

// Two colours, black and white, from a palette.
inline std::string PalettePng(int w, int h, const std::function<bool(int x, int y)>& black) {
  // Entry 0 is white and entry 1 black, so the rows hold indexes and a true from black becomes 1.
  return detail::WritePng(w, h, PNG_COLOR_TYPE_PALETTE, 1, {{255, 255, 255}, {0, 0, 0}},
                          [&](int y, std::uint8_t* row) {
                            for (int x = 0; x < w; ++x) row[x] = black(x, y) ? 1 : 0;
                          });
}

// The signature and an IHDR chunk claiming w x h, nothing after.
inline std::string PngHeader(std::uint32_t w, std::uint32_t h) {
  // The last five bytes need their explicit length, since a plain literal would end at its first
  // zero byte.
  std::string body = "IHDR" + detail::Be32(w) + detail::Be32(h) +
                     std::string("\x08\x00\x00\x00\x00", 5);
  // The length 13 counts the data alone: 4 for the width, 4 for the height and the 5 bytes after
  // them. The CRC has to be right, because libpng rejects a header whose CRC is wrong before a
  // test could see how the claimed size is handled.
  return "\x89PNG\r\n\x1a\n" + detail::Be32(13) + body + detail::Be32(detail::Crc(body));
}

}  // namespace raster::fixtures
