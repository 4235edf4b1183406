// Pictures and text as a receipt or label printer's own raster: 1-bit rows
// at the printer's width, sent as ESC/POS `GS v 0` bands or as one ZPL
// label with a compressed `^GFA` graphic field.
//
// Everything streams: a decoded image row is scaled, dithered and packed
// into the output as soon as it is read, so a picture is never held whole
// as 8-bit gray; what is held is the encoded output (one bit a pixel for
// ESC/POS, less for compressed ZPL) and a few rows of working buffers.
//
// The functions keep no state between calls; calls may run on any number of
// threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace raster {

enum class Dither { kFloydSteinberg, kAtkinson, kThreshold };
enum class Language { kEscpos, kZpl };

// "floyd_steinberg", "atkinson", "threshold"; anything else fails with
// "invalid dither: want floyd_steinberg, atkinson or threshold".
base::Result<Dither> ParseDither(std::string_view name);
// "escpos" or "zpl"; anything else fails with "invalid language: want
// escpos or zpl".
base::Result<Language> ParseLanguage(std::string_view name);
std::string_view LanguageName(Language l);

inline constexpr int kMinWidthDots = 1;
inline constexpr int kMaxWidthDots = 4096;
// An image (decoded, or as scaled) larger than this is refused before its
// rows are read.
inline constexpr std::int64_t kMaxPixels = 100'000'000;

// What the hub knows of a receipt printer's paper and language. The
// defaults are an 80 mm printer (72 mm printable) at 203 dpi.
struct Profile {
  int width_dots = 576;
  int dpi = 203;
  Language language = Language::kEscpos;
  bool cut = true;
  int band_lines = 256;  // ESC/POS: rows per GS v 0 command
  int feed_lines = 4;    // ESC/POS: lines fed after the picture (ESC d)
  friend bool operator==(const Profile&, const Profile&) = default;
};

// Checks a profile's ranges: width 1-4096 dots, dpi 100-1200, band_lines
// 1-4096, feed_lines 0-255. The error names the field and its range.
base::Status CheckProfile(const Profile& p);

// The output of a rendering: rows of 1-bit pixels, packed MSB first, 1 for
// black, `width` pixels a row, padded with white bits to whole bytes.
class Encoder {
 public:
  virtual ~Encoder() = default;
  // One row of (width + 7) / 8 bytes.
  virtual void Row(std::span<const std::uint8_t> packed) = 0;
  // The printer's bytes for every row given; the encoder is spent.
  virtual std::string Finish() = 0;
};

// The encoder the profile's language calls for, for rows of the profile's
// width: ESC/POS initialises the printer (ESC @), sends bands of at most
// band_lines rows (GS v 0, normal density), feeds feed_lines lines (ESC d)
// and cuts when the profile cuts (GS V 0). ZPL makes one label (^XA ...
// ^XZ) as wide as the rows and as long as their count, the picture at the
// origin as ^GFA with ZPL's run-length compression of the hex rows.
// rows, when known, lets ESC/POS hold its output in one allocation of the
// exact size.
std::unique_ptr<Encoder> MakeEncoder(const Profile& profile, std::int64_t rows = 0);

// Turns 8-bit gray rows (0 black, 255 white) of one width into packed 1-bit
// rows for an encoder, dithering across rows. Keeps three rows of error.
class Ditherer {
 public:
  Ditherer(int width, Dither dither, Encoder& out);
  void Row(std::span<const std::uint8_t> gray);

 private:
  int width_;
  Dither dither_;
  Encoder& out_;
  // Error carried to the rows below, in 1/16 (Floyd-Steinberg) or 1/8
  // (Atkinson) of a gray level, with two guard cells each side.
  std::vector<std::int32_t> err_[3];
  std::vector<std::uint8_t> packed_;
};

struct ImageOptions {
  Dither dither = Dither::kFloydSteinberg;
  // Scale an image narrower than the paper up to its width; otherwise it
  // keeps its own width and is centred.
  bool upscale = false;
};

// Decodes a PNG or JPEG file and renders it at the profile's width: scaled
// down (area average) to fit, never up unless asked, gray by luminance
// (BT.601) with transparency composited over white, dithered, centred on
// the paper. Errors: "not a PNG or JPEG image", "corrupt or truncated
// image: %s", "image too large: WxH pixels (at most 100 megapixels)",
// "interlaced PNG too large: ..." and "progressive JPEG too large: ..."
// (those are decoded whole, up to 16 megapixels), "image too long for the
// paper: ..." (more than 100 megapixels of paper-wide rows), "JPEG images
// are not available in this build".
base::Result<std::string> RenderImage(std::string_view file, const Profile& profile,
                                      const ImageOptions& options);

}  // namespace raster
