/*
 * Turns text into a grayscale label image, encodes it as PNG and hands it to BrotherQLPrint
 * through a temporary file. RenderText picks one of two layouts: plain text is laid out here with
 * one FreeType glyph per character, and other text goes through raster::LabelShaper. Both start at
 * size 70 and shrink in steps of 2 until the widest line fits kLabelWidth, then fill a white image
 * and draw black over it. Positions are 64-bit integers in 1/64 pixel and are rounded to whole
 * pixels late, so measuring and drawing depend on the same rounding.
 */
#include "printers/brotherql_text.h"

#include "base/log.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "raster/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace printers {
namespace {

// Builds the message table by including FreeType's own error list with the macros below, which
// turn each entry into a {code, text} row. The include guard is undefined first because the header
// has already been read once through freetype.h.
std::string FreeTypeErrorText(FT_Error err) {
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
// The closing row has a null text, which the loop tests for before it compares codes.
#define FT_ERROR_END_LIST \
  { 0, nullptr }          \
  }                       \
  ;
  static const struct {
    int code;
    const char* text;
  } kErrors[] =
#include FT_ERRORS_H
      for (const auto& e : kErrors) {
    if (e.text && e.code == err) {
      std::string t = e.text;
      // Lowers the first letter so that the text reads on after a prefix such as "failed to parse
      // font". The cast matters because tolower is undefined for negative char values.
      if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
      return t;
    }
  }
  return "FreeType error " + std::to_string(err);
}

// The caller must make sure that at + 4 bytes exist. Each byte goes through unsigned char, or
// values from 0x80 up would be sign-extended and spoil the higher bytes. Example: 00 01 00 00
// gives 0x00010000.
std::uint32_t BigEndian32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i]));
  };
  return u(at) << 24 | u(at + 1) << 16 | u(at + 2) << 8 | u(at + 3);
}

// FreeType reads many formats; the label path takes TrueType outlines only.
base::Status CheckTrueType(std::string_view b) {
  // Twelve bytes cover the reads at offsets 0 and 8; the collection branch asks for sixteen before
  // it reads at 12.
  if (b.size() < 12) return base::Fail("font data too short");
  std::uint32_t version = BigEndian32(b, 0);
  if (version == 0x74746366) {  // "ttcf": the first font of the collection
    if (b.size() < 16 || BigEndian32(b, 8) == 0) return base::Fail("bad font collection header");
    std::uint32_t first = BigEndian32(b, 12);
    // The size is at least 16 here, so the subtraction cannot wrap. An offset of exactly size - 4
    // is allowed, since four bytes are left to read there.
    if (first > b.size() - 4) return base::Fail("bad font collection offset");
    // From here on a collection is judged by its first font, the one Parse opens with face index
    // 0. A collection tag found at that offset is refused below as not TrueType.
    version = BigEndian32(b, first);
  }
  if (version == 0x4F54544F)  // "OTTO"
    return base::Fail("OpenType font with CFF outlines is not supported");
  if (version != 0x00010000) return base::Fail("not a TrueType font");
  return base::Ok();
}

// One character of a line: its glyph and unscaled advance.
struct GlyphRef {
  FT_UInt gid;
  std::int64_t advance;  // font units
  bool loadable;         // false: no advance could be read for the glyph
};

// Rounds to the nearest unit, halves away from zero, by adding half of upem with the value's sign
// before the truncating division. At size 70 the scale is 4480; with upem 1000 an advance of 556
// gives (2490880 + 500) / 1000 = 2491, about 38.9 pixels. upem must not be zero, which Parse
// ensures.
std::int64_t ScaleFUnits(std::int64_t funits, std::int64_t scale26, std::int64_t upem) {
  std::int64_t v = funits * scale26;
  v += v >= 0 ? upem / 2 : -(upem / 2);
  return v / upem;
}

// 64 gives 1 pixel and 65 gives 2, so a line that passes the limit by 1/64 pixel counts as too
// wide.
int CeilPixels(std::int64_t v26) { return static_cast<int>((v26 + 63) >> 6); }

}  // namespace

// FreeType reads a memory face straight from the caller's buffer and makes no copy, so data has to
// live as long as face. The destructor's body runs before the members are destroyed, which keeps
// the bytes valid while the face is closed.
struct Font::Impl {
  fonts::FontData data;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::int64_t upem = 0;
  std::int64_t ascender = 0;   // hhea, font units
  std::int64_t descender = 0;  // hhea, font units (negative below the baseline)

  explicit Impl(fonts::FontData d) : data(std::move(d)) {}
  // The face goes first, since closing the library also frees the faces it still holds. Either
  // pointer may be null when Parse gave up halfway.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }

  // Maps each character to one glyph, in order, with no ligatures or reordering. The advances stay
  // in font units, so one result serves every size that RenderText tries.
  std::vector<GlyphRef> Shape(std::string_view s) const {
    std::vector<GlyphRef> out;
    // The byte count is an upper bound, as each character takes at least one byte.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
      const base::Utf8Rune r = base::DecodeUtf8(s.substr(i));
      i += r.size;
      GlyphRef g{FT_Get_Char_Index(face, r.cp), 0, false};  // 0: the missing-glyph symbol
      FT_Fixed adv = 0;
      // A glyph without a readable advance stays in the list with loadable false: Width26 skips
      // it, and LabelDrawer::Line stops there.
      if (FT_Get_Advance(face, g.gid, FT_LOAD_NO_SCALE, &adv) == 0) {
        g.advance = adv;
        g.loadable = true;
      }
      out.push_back(g);
    }
    return out;
  }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because the unique_ptr to it needs the full type to delete
// it.
Font::~Font() = default;

base::Result<std::unique_ptr<Font>> Font::Parse(fonts::FontData data) {
  if (auto s = CheckTrueType(data.bytes()); !s) return base::Fail(s.error());
  auto impl = std::make_unique<Impl>(std::move(data));
  if (FT_Error e = FT_Init_FreeType(&impl->lib)) return base::Fail(FreeTypeErrorText(e));
  // Taken after data has moved into impl, so that the pointer given to FreeType is into the bytes
  // that impl owns. On any failure below, impl's destructor closes whatever was opened.
  std::string_view b = impl->data.bytes();
  if (FT_Error e = FT_New_Memory_Face(impl->lib, reinterpret_cast<const FT_Byte*>(b.data()),
                                      static_cast<FT_Long>(b.size()), 0, &impl->face))
    return base::Fail(FreeTypeErrorText(e));
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(impl->face, FT_SFNT_HHEA));
  // A zero units_per_EM has to be refused here because every later scaling divides by it.
  if (!FT_IS_SCALABLE(impl->face) || !hhea || impl->face->units_per_EM == 0)
    return base::Fail("not a scalable TrueType font");
  impl->upem = impl->face->units_per_EM;
  impl->ascender = hhea->Ascender;
  impl->descender = hhea->Descender;
  return std::unique_ptr<Font>(new Font(std::move(impl)));
}

base::Status CheckFont(std::string_view data) {
  // A view, not a copy: the parsed font lives only in this call.
  auto font = Font::Parse(fonts::FontData(data));
  if (!font) return base::Fail(font.error());
  return base::Ok();
}

// Keeps a pointer to the font, which must outlive the face. With upem 2048, ascender 1901 and size
// 70, the ascent is 8516480 / 2048 = 4158.4, rounded up to 4159, and AscentPx makes that 65
// pixels.
Face::Face(const Font& font, int size) : font_(&font), size_(size) {
  const Font::Impl& f = font.impl();
  // Rounded up to 1/64 pixel: ceil(scale * units / upem).
  auto ceil26 = [&](std::int64_t units) {
    std::int64_t num = static_cast<std::int64_t>(size) * 64 * units;
    std::int64_t q = num / f.upem;
    // Integer division truncates toward zero, so a negative quotient is already rounded up and
    // only a positive one with a remainder needs the step.
    if (num % f.upem != 0 && num > 0) ++q;
    return q;
  };
  ascent26_ = ceil26(f.ascender);
  // The descender is negative below the baseline; the sign is turned so that descent26_ is a
  // height that can be added to the ascent.
  descent26_ = ceil26(-f.descender);
}

int Face::AscentPx() const { return CeilPixels(ascent26_); }
int Face::LineHeight() const { return CeilPixels(ascent26_) + CeilPixels(descent26_); }
std::int64_t Face::scale(std::int64_t funits) const {
  return ScaleFUnits(funits, static_cast<std::int64_t>(size_) * 64, font_->impl().upem);
}

namespace {

// Adds advances that are already rounded one by one, the same values by which LabelDrawer::Line
// moves its pen. Kerning is not part of this width.
std::int64_t Width26(const Face& face, const std::vector<GlyphRef>& glyphs) {
  std::int64_t sum = 0;
  for (const GlyphRef& g : glyphs)
    if (g.loadable) sum += face.scale(g.advance);
  return sum;
}

}  // namespace

int MeasureString(const Face& face, std::string_view s) {
  // Shape through the face's font; Face only reads it.
  return CeilPixels(Width26(face, face.font().impl().Shape(s)));
}

// Draws shaped lines of one font at one size into an image.
class LabelDrawer {
 public:
  LabelDrawer(const Font& font, int size, GrayImage& img)
      : f_(font.impl()), img_(img), scale26_(static_cast<std::int64_t>(size) * 64) {
    // At 72 dpi one point is one pixel, so size is a pixel size. The call changes the FT_Face that
    // the whole Font shares, so two drawers of different sizes must not take turns on one font. If
    // it fails, Line draws nothing.
    ok_ = FT_Set_Char_Size(f_.face, 0, size * 64, 72, 72) == 0;
    has_kerning_ = FT_HAS_KERNING(f_.face);
    // The font's overall box, widened by a pixel each side, to skip glyphs
    // that cannot reach the image without rendering them.
    bbox_min_ = (ScaleFUnits(f_.face->bbox.xMin, scale26_, f_.upem) >> 6) - 2;
    bbox_max_ = (ScaleFUnits(f_.face->bbox.xMax, scale26_, f_.upem) >> 6) + 2;
  }

  // Draws glyphs with the pen starting at (x, baseline); a glyph that fails
  // to load ends the line there.
  void Line(const std::vector<GlyphRef>& glyphs, int x, int baseline) {
    if (!ok_) return;
    std::int64_t pen = static_cast<std::int64_t>(x) * 64;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      const GlyphRef& g = glyphs[i];
      if (!g.loadable) return;
      // Kerning is read in font units and scaled like the advances, so both go through the same
      // rounding.
      if (i > 0 && has_kerning_) {
        FT_Vector k{0, 0};
        if (FT_Get_Kerning(f_.face, glyphs[i - 1].gid, g.gid, FT_KERNING_UNSCALED, &k) == 0)
          pen += ScaleFUnits(k.x, scale26_, f_.upem);
      }
      // Splits the pen into a whole pixel and a fraction from 0 to 63: 2491 gives pixel 38 and
      // fraction 59. The shift rounds down, so this also holds left of the image, where -10 gives
      // pixel -1 and fraction 54.
      std::int64_t px = pen >> 6;
      if (px + bbox_max_ >= 0 && px + bbox_min_ < img_.width) {
        FT_Vector delta{static_cast<FT_Pos>(pen & 63), 0};
        // The fraction shifts the outline before it is rendered, which keeps the spacing finer
        // than a pixel. It must be set before the load, because the load also renders.
        FT_Set_Transform(f_.face, nullptr, &delta);
        if (FT_Load_Glyph(f_.face, g.gid, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER))
          return;
        Blit(f_.face->glyph, px, baseline);
      }
      // Outside the visibility test, so a skipped glyph still moves the pen.
      pen += ScaleFUnits(g.advance, scale26_, f_.upem);
    }
  }

 private:
  // Composites the glyph's coverage over the image in black, clipped.
  void Blit(FT_GlyphSlot slot, std::int64_t penX, int baseline) {
    const FT_Bitmap& bm = slot->bitmap;
    // A space has an empty bitmap and ends here; Line still adds its advance.
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) return;
    const std::int64_t x0 = penX + slot->bitmap_left;
    // bitmap_top counts upward from the baseline while image rows count downward, hence the
    // subtraction.
    const std::int64_t y0 = static_cast<std::int64_t>(baseline) - slot->bitmap_top;
    const int rows = static_cast<int>(bm.rows), cols = static_cast<int>(bm.width);
    for (int r = 0; r < rows; ++r) {
      std::int64_t y = y0 + r;
      if (y < 0 || y >= img_.height) continue;
      // With a negative pitch the rows lie bottom-up in the buffer, so row 0 of the glyph is read
      // from the last one.
      const unsigned char* src =
          bm.pitch >= 0 ? bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch
                        : bm.buffer + static_cast<std::ptrdiff_t>(rows - 1 - r) * -bm.pitch;
      std::uint8_t* dst = &img_.pixels[static_cast<std::size_t>(y) * img_.width];
      // Limits the columns to the image. A glyph 10 wide at x0 = -3 draws columns 3 to 9; one that
      // starts 4 pixels before the right edge draws 0 to 3. Entirely outside, c1 is not above c0
      // and the loop does not run.
      const int c0 = static_cast<int>(std::max<std::int64_t>(0, -x0));
      const int c1 = static_cast<int>(std::min<std::int64_t>(cols, img_.width - x0));
      for (int c = c0; c < c1; ++c) {
        unsigned a = src[c];
        if (a == 0) continue;
        std::uint8_t& d = dst[x0 + c];
        // Scales the old value by what the glyph leaves uncovered, rounded to nearest: on white,
        // coverage 128 gives (255 * 127 + 127) / 255 = 127 and coverage 255 gives 0. Overlapping
        // glyphs can darken a pixel but not lighten it.
        d = static_cast<std::uint8_t>((d * (255u - a) + 127u) / 255u);
      }
    }
  }

  // Both references must outlive the drawer; it owns neither the font nor the image.
  const Font::Impl& f_;
  GrayImage& img_;
  std::int64_t scale26_;
  bool ok_ = false;
  bool has_kerning_ = false;
  std::int64_t bbox_min_ = 0, bbox_max_ = 0;
};

namespace {

// Called before the row count is cast to int and before the pixels are allocated, so an overlong
// label costs an error and not the memory.
base::Status CheckRows(std::int64_t rows) {
  if (rows > kMaxLabelRows)
    return base::Fail("label too long: " + std::to_string(rows) + " pixel rows (at most " +
                      std::to_string(kMaxLabelRows) + ")");
  return base::Ok();
}

// Text that needs shaping (marks, right-to-left runs, complex scripts) or
// other fonts: the same size rule on HarfBuzz's widths, lines as high as
// the tallest line's fonts, glyphs from the raster road's fallback order.
base::Result<GrayImage> RenderShaped(raster::LabelShaper& shaper, const std::string& text,
                                     const std::string& align) {
  std::vector<std::string_view> texts;
  for (std::string_view line : base::SplitLines(text, base::LastLine::kKeepEmpty))
    texts.push_back(line);
  std::vector<raster::ShapedLine> lines;
  int size = 70;
  // Shapes anew at each size, since the widths belong to the size set on the shaper. The break
  // comes before the decrement, so the shaper is still at the size of the lines it then measures
  // and draws. At size 10 the loop ends even if a line is too wide.
  for (;; size -= 2) {
    shaper.SetSize(size);
    lines.clear();
    for (std::string_view t : texts) lines.push_back(shaper.Shape(t));
    const bool fits = std::all_of(lines.begin(), lines.end(), [](const raster::ShapedLine& l) {
      return CeilPixels(l.width) <= kLabelWidth;
    });
    if (fits || size <= 10) break;
  }
  // One height serves all lines: the largest ascent and the largest descent, which may come from
  // different lines.
  std::int64_t asc = 0, desc = 0;
  for (const raster::ShapedLine& l : lines) {
    std::int64_t a = 0, d = 0;
    shaper.Metrics(l, a, d);
    asc = std::max(asc, a);
    desc = std::max(desc, d);
  }
  const int baseline = CeilPixels(asc);
  const std::int64_t lineHeight = baseline + CeilPixels(desc);
  if (lineHeight <= 0)
    return base::Fail(base::Error::Wrap("failed to parse font",
                                        base::Error("unusable metrics: line height " +
                                                    std::to_string(lineHeight) + " pixels")));
  const std::int64_t rows = lineHeight * static_cast<std::int64_t>(lines.size());
  if (auto st = CheckRows(rows); !st) return base::Fail(st.error());
  // Characters without a glyph are worth a warning but do not stop the label.
  if (shaper.missing() > 0)
    base::log::Warn("Characters without a font", {{"label", true}, {"missing", shaper.missing()}});

  GrayImage img;
  img.width = kLabelWidth;
  img.height = static_cast<int>(rows);
  img.pixels.assign(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height),
                    255);
  // y is the baseline of the current line, not its top, so the first line starts one ascent down.
  int y = baseline;
  for (const raster::ShapedLine& line : lines) {
    const int w = CeilPixels(line.width);
    int x = (kLabelWidth - w) / 2;
    if (align == "left") x = 0;
    if (align == "right") x = kLabelWidth - w;
    shaper.Draw(line, static_cast<std::int64_t>(x) * 64, y, img.pixels.data(), img.width,
                img.height);
    y += static_cast<int>(lineHeight);
  }
  return img;
}

}  // namespace

base::Result<GrayImage> RenderText(const std::string& text, const std::string& align,
                                   const std::string& fontName) {
  if (text.size() > kMaxLabelTextBytes)
    return base::Fail("label text too long: " + std::to_string(text.size()) + " bytes (at most " +
                      std::to_string(kMaxLabelTextBytes) + ")");
  auto data = fonts::Resolve(fontName);
  // Tells the shaper below whether the named font was used. A name that does not resolve falls
  // back to the default font without an error, whereas a font that resolves but cannot be parsed
  // ends the job.
  const bool found = data.has_value();
  auto font = Font::Parse(data ? std::move(*data) : fonts::FontData(fonts::DefaultFont()));
  if (!font) return base::Fail(base::Error::Wrap("failed to parse font", font.error()));
  // Plain text keeps the labels' own layout below, pixel for pixel as it
  // always was; anything else is shaped.
  if (auto shaper = raster::LabelShaper::Open(found ? fontName : "", 70);
      shaper && !(*shaper)->Plain(text))
    return RenderShaped(**shaper, text, align);

  // Shaped once, outside the size loop, because the glyph numbers and font-unit advances do not
  // depend on the size.
  std::vector<std::vector<GlyphRef>> lines;
  for (std::string_view line : base::SplitLines(text, base::LastLine::kKeepEmpty)) {
    lines.push_back((*font)->impl().Shape(line));
  }

  int fontSize = 70;
  std::optional<Face> face;
  // The first pass always runs, so face holds a value afterwards. If 70 and 68 are too wide and 66
  // fits, the break leaves both fontSize and face at 66.
  while (fontSize > 10) {
    face.emplace(**font, fontSize);
    bool fits = std::all_of(lines.begin(), lines.end(), [&](const auto& l) {
      return CeilPixels(Width26(*face, l)) <= kLabelWidth;
    });
    if (fits) break;
    fontSize -= 2;
  }
  // When nothing fits, fontSize is 10 here while face is still the 12-point
  // one: the layout uses face, the glyphs are drawn at fontSize.

  const std::int64_t lineHeight = face->LineHeight();
  if (lineHeight <= 0)
    return base::Fail(base::Error::Wrap("failed to parse font",
                                        base::Error("unusable metrics: line height " +
                                                    std::to_string(lineHeight) + " pixels")));
  const std::int64_t rows = lineHeight * static_cast<std::int64_t>(lines.size());
  if (auto st = CheckRows(rows); !st) return base::Fail(st.error());

  GrayImage img;
  img.width = kLabelWidth;
  img.height = static_cast<int>(rows);
  img.pixels.assign(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height),
                    255);
  // Created after the size is settled, since its constructor sets that size on the font's FreeType
  // face.
  LabelDrawer drawer(**font, fontSize, img);
  int y = face->AscentPx();
  for (const auto& line : lines) {
    const int w = CeilPixels(Width26(*face, line));
    int x = (kLabelWidth - w) / 2;
    if (align == "left") x = 0;
    if (align == "right") x = kLabelWidth - w;
    drawer.Line(line, x, y);
    y += static_cast<int>(lineHeight);
  }
  return img;
}

base::Result<std::string> EncodePNG(const GrayImage& image) {
  png_image png;
  // libpng's simplified interface expects a cleared structure with the version set. Width, height
  // and format must be filled in before the size macro below, which computes from them.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_GRAY;
  // An upper bound for the encoded size, so one write is enough. The call then sets size to the
  // bytes really used, and the string is cut to that.
  std::string out(PNG_IMAGE_PNG_SIZE_MAX(png), '\0');
  png_alloc_size_t size = out.size();
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), image.width,
                                 nullptr)) {
    std::string why = png.message[0] ? png.message : "unknown error";
    png_image_free(&png);
    return base::Fail("png encode: " + why);
  }
  out.resize(size);
  return out;
}

// Renders before it creates the file, so text or font errors touch no disk.
base::Result<std::string> PrintBrotherQLText(const std::string& model, const std::string& text,
                                             const std::string& align, const std::string& fontName,
                                             LabelSystem& sys, JobTrace* trace) {
  // Every failure before BrotherQLPrint printed nothing.
  auto image = RenderText(text, align, fontName);
  if (!image) return Unsent(trace, image.error());
  // Removed by the destructor on every way out, after everything else.
  auto file = CreateTempImage("brotherql-text-*.png");
  if (!file) return Unsent(trace, file.error());
  auto png = EncodePNG(*image);
  if (!png) return Unsent(trace, png.error());
  if (auto s = file->Write(*png); !s) return Unsent(trace, s.error());
  // Closed before printing, because another program opens the file by name and must find all of it
  // there.
  if (auto s = file->Close(); !s) return Unsent(trace, s.error());
  // The call waits for the print to end, and file is destroyed only after it has returned, so the
  // image exists for as long as brother_ql or the fallback is being run.
  return BrotherQLPrint(model, base::files::PathToUtf8(file->path()), sys, trace);
}

}  // namespace printers
