// Image decoders as row sources for the raster road: each yields the
// picture's rows top to bottom as 8-bit gray (0 black, 255 white), by
// luminance, with transparency composited over white.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"

namespace raster {

class RowSource {
 public:
  virtual ~RowSource() = default;
  int width() const { return width_; }
  int height() const { return height_; }
  // The next row into gray (width() bytes); fails with the decoder's
  // reason for a corrupt or truncated file.
  virtual base::Status Next(std::span<std::uint8_t> gray) = 0;

 protected:
  int width_ = 0;
  int height_ = 0;
};

// BT.601 luminance of 8-bit RGB over white at alpha a, rounded.
inline std::uint8_t Luminance(unsigned r, unsigned g, unsigned b, unsigned a = 255) {
  const unsigned y = (299 * r + 587 * g + 114 * b + 500) / 1000;
  return static_cast<std::uint8_t>((y * a + 255 * (255 - a) + 127) / 255);
}

// Whether the file starts as a PNG or a JPEG does.
bool IsPng(std::string_view file);
bool IsJpeg(std::string_view file);

// Readers over file, which must outlive them. They read the header only;
// the error of a bad header is "corrupt or truncated image: %s", of an
// image over kMaxPixels "image too large: ...".
base::Result<std::unique_ptr<RowSource>> OpenPng(std::string_view file);
base::Result<std::unique_ptr<RowSource>> OpenJpeg(std::string_view file);

// The shared refusals.
base::Status CheckPixels(std::int64_t width, std::int64_t height);
base::Error Corrupt(std::string_view why);

}  // namespace raster
