// Text in any script as a receipt's raster: UTF-8 shaped with HarfBuzz,
// right-to-left runs ordered with FriBidi, drawn with FreeType, broken into
// lines at the paper's width, one line at a time into the raster road
// (raster.h), so a long text is never held whole as an image.
//
// Fonts: the font asked for (or, when none is, the built-in DejaVu Sans),
// then the font store's fonts in name order for each character the first
// does not cover, then the built-in font. A character that no font covers
// is drawn as the first font's missing-glyph box and counted.
//
// Line breaking: at line feeds; where a line would overflow, after the last
// space, or between two characters of a script written without spaces
// (Chinese, Japanese, Thai, Lao, Khmer, Myanmar), or, in a word longer
// than the line, before the character that overflows; never inside a
// grapheme cluster. Spaces at a break are not drawn.
//
// Each call loads its own fonts; calls may run on any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "raster/raster.h"

namespace raster {

// 1 MiB of text, as for text labels.
inline constexpr std::size_t kMaxTextBytes = 1 << 20;

struct TextOptions {
  // "left", "center" or "right"; empty: left, or right for a paragraph
  // that starts right-to-left.
  std::string align;
  std::string font;  // a name in the font store; empty: the built-in font
  int size = 10;     // points (1/72 inch at the profile's dpi)
  Dither dither = Dither::kThreshold;
};

// What the text needed beyond its fonts.
struct TextStats {
  int lines = 0;
  int missing = 0;  // characters drawn as a missing-glyph box
};

// One glyph as placed on its line: the font (0 the first of the fallback
// order as loaded, see FontName), the glyph id, and its origin in 1/64
// pixel from the line's left edge and baseline (y up).
struct PlacedGlyph {
  int font = 0;
  std::uint32_t gid = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t advance = 0;
  std::uint32_t cluster = 0;  // the first character's index in its paragraph
};

struct ShapedLine {
  std::vector<PlacedGlyph> glyphs;  // left to right
  std::int64_t width = 0;           // 1/64 pixel
  bool rtl = false;                 // the paragraph's direction
};

struct Layout {
  std::vector<ShapedLine> lines;
  std::vector<std::string> fonts;  // names of the fonts used, by index
  TextStats stats;
};

// "invalid align: want left, center or right"; "invalid size: want whole
// points from 4 to 200"; the store's "font %q not found in %s".
base::Status CheckTextOptions(const TextOptions& options);

// Shapes and breaks text for lines of width pixels at dpi. Invalid UTF-8
// is read as U+FFFD. Errors: those of CheckTextOptions, "text too long".
base::Result<Layout> LayOut(std::string_view text, int width, int dpi, const TextOptions& options);

// Loads the text road's libraries now where they are otherwise loaded on
// the first text receipt (Linux: raster/shaping_libraries_posix.cpp), so
// that the first receipt does not wait for them; else does nothing. Any
// thread, any number of times.
void PreloadText();

// LayOut at the profile's width, drawn and encoded for the printer.
// stats, when given, learns the line and missing-glyph counts.
base::Result<std::string> RenderText(std::string_view text, const Profile& profile,
                                     const TextOptions& options, TextStats* stats = nullptr);

// Text labels' lines (printers/brotherql_text.h): each line shaped whole,
// never broken, at a size in pixels per em that the caller chooses, with
// the fallback order above, drawn into the caller's image. Not shared
// between threads.
class LabelShaper {
 public:
  ~LabelShaper();
  LabelShaper(const LabelShaper&) = delete;
  LabelShaper& operator=(const LabelShaper&) = delete;

  // The fonts for font (empty: the built-in one) at ppem; the store's
  // "font %q not found in %s".
  static base::Result<std::unique_ptr<LabelShaper>> Open(const std::string& font, int ppem);

  // Whether the first font alone, glyph after glyph, draws text as shaping
  // does: every character (but line ends) in it, and none a mark, right to
  // left, or of a script other than Latin, Greek and Cyrillic. Such text
  // keeps the labels' own unshaped layout.
  bool Plain(std::string_view text);
  void SetSize(int ppem);
  ShapedLine Shape(std::string_view line);
  // The line's box in 26.6: the largest ascent and descent of its fonts.
  void Metrics(const ShapedLine& line, std::int64_t& ascent, std::int64_t& descent);
  // Composites the glyphs in black over width x rows gray pixels, the
  // line's origin at (left, baseline); left in 26.6.
  void Draw(const ShapedLine& line, std::int64_t left, int baseline, std::uint8_t* pixels,
            int width, int rows);
  // Characters shaped so far that no font has.
  int missing() const;

  struct Impl;

 private:
  explicit LabelShaper(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace raster
