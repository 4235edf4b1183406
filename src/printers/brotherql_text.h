// Text labels: plain text rendered into a grayscale label image 696 pixels
// wide and printed like an image label.
//
// Layout: the text is split at line feeds; the size is the largest of 70,
// 68, ... 12 points (72 DPI, so one point is one pixel) at which every line
// measures at most 696 pixels; each line gets a band of ascent + descent
// pixels with its baseline at the ascent, and is placed left, right or
// centred. Glyph advances and metrics are 26.6 fixed point, unhinted and
// unrounded per glyph; a width is rounded up to whole pixels at the end.
// Drawing adds the font's pair kerning ('kern' table); measuring does not.
// When no size fits, the glyphs are drawn at 10 points on the layout (line
// height, widths, start positions) of the 12-point face.
//
// Only TrueType-outline fonts (sfnt version 1.0) and collections of them
// (first face) are accepted. Each call parses its own font and draws into
// its own image; calls may run on any number of threads at once.
//
// Bounds: a text longer than kMaxLabelTextBytes, or a layout taller than
// kMaxLabelRows pixel rows, is refused with an error before the image is
// allocated, so memory stays bounded whatever arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fonts/fonts.h"
#include "printers/brotherql.h"

namespace printers {

inline constexpr int kLabelWidth = 696;
// 1 MiB of text: far more than any label can show at 10 points.
inline constexpr std::size_t kMaxLabelTextBytes = 1 << 20;
// 32768 rows: 2.77 m of label at the QL printers' 300 dots per inch, and a
// 22.8 MB image.
inline constexpr std::int64_t kMaxLabelRows = 32768;

// 8-bit grayscale, rows top to bottom; 255 is white, 0 black.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// A parsed font. Not shared between threads.
class Font {
 public:
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Parses a TrueType font or collection; errors carry the reason (the
  // caller adds "failed to parse font").
  static base::Result<std::unique_ptr<Font>> Parse(fonts::FontData data);

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  explicit Font(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The font at one size, for measuring and metrics. Keeps a reference to
// the font, which must outlive it.
class Face {
 public:
  Face(const Font& font, int size);
  int size() const { return size_; }
  // Ascent and descent in 26.6: the horizontal header's ascender and
  // negated descender scaled to the size, rounded up to 1/64 pixel.
  std::int64_t ascent26() const { return ascent26_; }
  std::int64_t descent26() const { return descent26_; }
  // Both rounded up to whole pixels.
  int AscentPx() const;
  int LineHeight() const;
  // A font-unit value scaled to this size in 26.6, rounded to nearest.
  std::int64_t scale(std::int64_t funits) const;
  const Font& font() const { return *font_; }

 private:
  const Font* font_;
  int size_;
  std::int64_t ascent26_;
  std::int64_t descent26_;
};

// The line's width in whole pixels: the sum of its glyph advances (UTF-8,
// an invalid byte counting as U+FFFD, a missing character as the font's
// missing-glyph symbol), rounded up. No kerning.
int MeasureString(const Face& face, std::string_view s);

// Whether data is a font that text labels can use: opened with FreeType as
// RenderText opens a font (Font::Parse), its error the reason when not. A
// build without text labels takes any data (nothing there uses fonts).
base::Status CheckFont(std::string_view data);

// Lays out and draws text; align "left" or "right", anything else centres.
// fontName is resolved in the font store, falling back silently to the
// built-in font. Errors: "failed to parse font: %w", and the bounds above.
base::Result<GrayImage> RenderText(const std::string& text, const std::string& align,
                                   const std::string& fontName);

// An 8-bit grayscale PNG file of the image.
base::Result<std::string> EncodePNG(const GrayImage& image);

// Renders the text, writes it as PNG to a new temporary file
// brotherql-text-N.png, prints that with BrotherQLPrint and deletes the
// file on every way out. A failure before BrotherQLPrint printed nothing
// (trace's nothing_sent).
base::Result<std::string> PrintBrotherQLText(const std::string& model, const std::string& text,
                                             const std::string& align, const std::string& fontName,
                                             LabelSystem& sys = SystemLabelSystem(),
                                             JobTrace* trace = nullptr);

}  // namespace printers
