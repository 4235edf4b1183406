/*
 * Turns UTF-8 text into rows of gray pixels by way of shaped lines, and feeds those rows to a
 * ditherer and encoder when a whole text is rendered. Each paragraph is decoded, given bidi
 * levels, scripts and fonts, measured, broken into lines, and each line is then shaped again for
 * its final glyph positions. Rendering and layout share one walk over the paragraphs, and the
 * label interface drives the same shaper and drawer one line at a time. Fonts load lazily, so
 * glyphs refer to them by index into a list that only grows. Positions are 26.6 fixed point, 64
 * units to a pixel, until glyphs are drawn.
 */
#include "raster/text.h"

#include <fribidi.h>
#include <ft2build.h>
#include <hb.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <memory>
#include <optional>

#include "base/utf8.h"
#include "fonts/fonts.h"
#include "raster/decode.h"

namespace raster {
namespace {

// Rounds a 26.6 length up to whole pixels: 64 gives 1, 65 gives 2, 0 stays 0.
std::int64_t CeilPx(std::int64_t v26) { return (v26 + 63) >> 6; }

// One font, loaded for shaping (HarfBuzz) and drawing (FreeType) at one
// size in pixels per em (26.6).
class LoadedFont {
 public:
  LoadedFont(std::string name, fonts::FontData data)
      : name_(std::move(name)), data_(std::move(data)) {}
  // Runs before the members are destroyed, so data_ still holds the font's bytes while HarfBuzz
  // and FreeType let go of them. The FT_Library must still be open at this point.
  ~LoadedFont() {
    if (hb_font_) hb_font_destroy(hb_font_);
    if (face_) FT_Done_Face(face_);
  }
  LoadedFont(const LoadedFont&) = delete;
  LoadedFont& operator=(const LoadedFont&) = delete;

  // FreeType and HarfBuzz both read the bytes in place without copying them, so data_ has to live
  // as long as face_ and hb_font_. After a false return the object is only fit to be destroyed;
  // the destructor frees whatever was already made.
  bool Load(FT_Library lib, std::int64_t ppem26) {
    const std::string_view b = data_.bytes();
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(b.data()),
                           static_cast<FT_Long>(b.size()), 0, &face_) != 0) {
      face_ = nullptr;
      return false;
    }
    // Only outlines can be set to any size, and SetSize divides by units_per_EM, so zero must be
    // refused here.
    if (!FT_IS_SCALABLE(face_) || face_->units_per_EM == 0) return false;
    hb_blob_t* blob = hb_blob_create(b.data(), static_cast<unsigned>(b.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_ = hb_font_create(face);
    // The font holds its own reference to the face, and the face to the blob; dropping the local
    // references leaves hb_font_ as the one owner to release.
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    // The box of the font's ascender and descender, as the horizontal
    // header gives them (the OS/2 table when it has none).
    asc_ = face_->ascender;
    // FreeType counts a descender below the baseline as negative. The sign is turned so that desc_
    // is a distance downwards: -200 becomes 200.
    desc_ = -face_->descender;
    if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HHEA))) {
      asc_ = hhea->Ascender;
      desc_ = -hhea->Descender;
    }
    return SetSize(ppem26);
  }

  // Sets both libraries to the same size; if they differed, HarfBuzz's advances would not fit the
  // glyphs FreeType draws.
  bool SetSize(std::int64_t ppem26) {
    // At 72 dpi a point is one pixel, so the 26.6 pixel size can be passed as a point size
    // unchanged.
    if (FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(ppem26), 72, 72) != 0) return false;
    // With the scale equal to the em size in 26.6, HarfBuzz returns advances and offsets in 26.6
    // pixels.
    hb_font_set_scale(hb_font_, static_cast<int>(ppem26), static_cast<int>(ppem26));
    // Scales font units to 26.6, rounding up. With 1000 units per em, an ascender of 905 at 20
    // pixels (1280) is 1158.4, kept as 1159.
    ascent26_ = (asc_ * ppem26 + face_->units_per_EM - 1) / face_->units_per_EM;
    descent26_ = (desc_ * ppem26 + face_->units_per_EM - 1) / face_->units_per_EM;
    return true;
  }

  // Glyph 0 is the font's missing-glyph shape, so index 0 means the character is not covered.
  bool Covers(char32_t c) const { return FT_Get_Char_Index(face_, c) != 0; }
  hb_font_t* hb() const { return hb_font_; }
  FT_Face ft() const { return face_; }
  const std::string& name() const { return name_; }
  std::int64_t ascent26() const { return ascent26_; }
  std::int64_t descent26() const { return descent26_; }

 private:
  std::string name_;
  fonts::FontData data_;
  FT_Face face_ = nullptr;
  hb_font_t* hb_font_ = nullptr;
  std::int64_t asc_ = 0, desc_ = 0;  // font units
  std::int64_t ascent26_ = 0, descent26_ = 0;
};

// The fallback order, loaded as far as needed: the first font, then the
// store's fonts one by one when a character asks for them, then the
// built-in font. A store font that does not load is passed over.
class FontSet {
 public:
  // The faces belong to the library, and FT_Done_FreeType would destroy them too. Left to the
  // member destructors, the fonts would be released after it and touch freed faces.
  ~FontSet() {
    fonts_.clear();
    if (lib_) FT_Done_FreeType(lib_);
  }

  // Must succeed before any other use: it puts the asked font at index 0, which Find's callers and
  // the line metrics rely on. An empty name selects the default font.
  base::Status Open(const std::string& asked, std::int64_t ppem26) {
    ppem26_ = ppem26;
    if (FT_Init_FreeType(&lib_) != 0) return base::Fail("cannot start FreeType");
    auto first = fonts::Resolve(asked);
    if (!first) return base::Fail(first.error());
    if (!Add(asked.empty() ? "(default)" : asked, std::move(*first)))
      return base::Fail("failed to parse font " +
                        (asked.empty() ? std::string("(default)") : asked));
    // The asked font is already loaded and the built-in one has its own flag, so neither is
    // queued; otherwise it would be loaded twice.
    for (std::string& n : fonts::List())
      if (n != "(default)" && n != asked) pending_.push_back(std::move(n));
    builtin_pending_ = !asked.empty();
    return base::Ok();
  }

  // The index of the first font covering c, loading more as needed; -1
  // when none does.
  int Find(char32_t c) {
    // Loaded fonts are tried in load order, so an earlier font wins. Indexes already handed out
    // stay valid because fonts are only appended.
    for (std::size_t i = 0; i < fonts_.size(); ++i)
      if (fonts_[i]->Covers(c)) return static_cast<int>(i);
    // Each LoadNext takes one name off the queue or clears the flag, even when the font fails to
    // load, so the loop ends. One character that no font covers loads the whole store.
    while (!pending_.empty() || builtin_pending_) {
      if (!LoadNext()) continue;
      if (fonts_.back()->Covers(c)) return static_cast<int>(fonts_.size() - 1);
    }
    return -1;
  }

  LoadedFont& at(int i) { return *fonts_[static_cast<std::size_t>(i)]; }
  // Every font loaded so far, and those loaded later, at ppem26.
  void Resize(std::int64_t ppem26) {
    // Kept for Add, which loads later fallback fonts at this size.
    ppem26_ = ppem26;
    for (auto& f : fonts_) f->SetSize(ppem26);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& f : fonts_) out.push_back(f->name());
    return out;
  }

 private:
  // Appends only after a successful load, so every entry of fonts_ can be shaped and drawn with.
  bool Add(std::string name, fonts::FontData data) {
    auto f = std::make_unique<LoadedFont>(std::move(name), std::move(data));
    if (!f->Load(lib_, ppem26_)) return false;
    fonts_.push_back(std::move(f));
    return true;
  }

  bool LoadNext() {
    if (!pending_.empty()) {
      std::string name = std::move(pending_.front());
      pending_.erase(pending_.begin());
      auto data = fonts::Resolve(name);
      return data && Add(name, std::move(*data));
    }
    // Cleared before the attempt, so a failed load is not tried again and Find can finish.
    builtin_pending_ = false;
    return Add("(default)", fonts::FontData(fonts::DefaultFont()));
  }

  FT_Library lib_ = nullptr;
  std::int64_t ppem26_ = 0;
  std::vector<std::unique_ptr<LoadedFont>> fonts_;
  std::vector<std::string> pending_;
  bool builtin_pending_ = false;
};

bool IsSpace(char32_t c) {
  return c == U' ' || c == U'\t' || c == 0x3000 || c == 0xA0 || (c >= 0x2000 && c <= 0x200A);
}

// Characters that join the font of the one before: marks, joiners,
// variation selectors.
bool FollowsFont(char32_t c) {
  // Runs split where the font changes, and a mark shaped apart from its base could not be placed
  // on it. That is why these characters keep the previous font without asking whether it covers
  // them.
  const auto cat = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
  return cat == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
         cat == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
         cat == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK || c == 0x200C || c == 0x200D ||
         (c >= 0xFE00 && c <= 0xFE0F);
}

// Scripts written without spaces between words: Break may end a line at any cluster edge next to
// one of their characters.
bool WithoutSpaces(hb_script_t s) {
  return s == HB_SCRIPT_HAN || s == HB_SCRIPT_HIRAGANA || s == HB_SCRIPT_KATAKANA ||
         s == HB_SCRIPT_THAI || s == HB_SCRIPT_LAO || s == HB_SCRIPT_KHMER ||
         s == HB_SCRIPT_MYANMAR || s == HB_SCRIPT_BOPOMOFO;
}

// A half-open range [start, end) of characters sharing font, script and bidi level, which is what
// one HarfBuzz call can shape. An odd level runs right to left.
struct Run {
  std::size_t start = 0, end = 0;
  int font = 0;
  hb_script_t script = HB_SCRIPT_COMMON;
  FriBidiLevel level = 0;
};

// A paragraph as analysed once: characters, their bidi levels, scripts,
// fonts and widths in logical order.
struct Paragraph {
  // Every vector below has one entry per code point of text, and the positions used by runs,
  // clusters and line ends are indexes into it.
  std::u32string text;
  std::vector<FriBidiLevel> levels;
  std::vector<hb_script_t> scripts;
  std::vector<int> font;
  std::vector<std::int64_t> advance;  // 26.6, on the first character of a cluster
  std::vector<bool> boundary;         // a cluster starts here
  // The paragraph's base direction, which also picks the side when no alignment is given.
  bool rtl = false;
};

// Finds fonts and widths for a paragraph, breaks it, and shapes the resulting lines. One HarfBuzz
// buffer is reused throughout, so the results of Shape must be read before the next call. The font
// set and stats are held by reference and must outlive it.
class Shaper {
 public:
  Shaper(FontSet& fonts, TextStats& stats)
      : fonts_(fonts), stats_(stats), buf_(hb_buffer_create()) {}
  ~Shaper() { hb_buffer_destroy(buf_); }
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;

  // The steps depend on each other: font choice compares scripts, runs are cut by level, script
  // and font, and widths come from shaping those runs.
  Paragraph Analyse(std::u32string text) {
    Paragraph p;
    p.text = std::move(text);
    const std::size_t n = p.text.size();
    p.levels.assign(n, 0);
    p.scripts.assign(n, HB_SCRIPT_COMMON);
    p.font.assign(n, 0);
    p.advance.assign(n, 0);
    p.boundary.assign(n, false);
    if (n == 0) return p;
    const auto* str = reinterpret_cast<const FriBidiChar*>(p.text.data());
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    fribidi_get_bidi_types(str, static_cast<FriBidiStrIndex>(n), types.data());
    fribidi_get_bracket_types(str, static_cast<FriBidiStrIndex>(n), types.data(), brackets.data());
    // A neutral type lets the text's own characters decide the direction; the call below writes
    // the result back into base. It returns 0 on failure, and the text is then laid out at level
    // 0, left to right.
    FriBidiParType base = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(),
                                            static_cast<FriBidiStrIndex>(n), &base,
                                            p.levels.data()) == 0)
      std::fill(p.levels.begin(), p.levels.end(), 0);
    p.rtl = FRIBIDI_IS_RTL(base);

    // Scripts: Common and Inherited take the script of what precedes them,
    // or of the first real script for those at the start.
    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
    hb_script_t last = HB_SCRIPT_INVALID;
    for (std::size_t i = 0; i < n; ++i) {
      hb_script_t s = hb_unicode_script(uf, p.text[i]);
      if (s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN) {
        p.scripts[i] = last;
      } else {
        // The first real script also claims the characters before it: in "12 a" the digits and the
        // space become Latin. Until then they hold HB_SCRIPT_INVALID.
        if (last == HB_SCRIPT_INVALID)
          for (std::size_t j = 0; j < i; ++j) p.scripts[j] = s;
        p.scripts[i] = last = s;
      }
    }
    if (last == HB_SCRIPT_INVALID) std::fill(p.scripts.begin(), p.scripts.end(), HB_SCRIPT_LATIN);

    // Fonts: the one before keeps going while it covers the character
    // (spaces, digits, punctuation stay with their neighbours).
    for (std::size_t i = 0; i < n; ++i) {
      const char32_t c = p.text[i];
      const int prev = i > 0 ? p.font[i - 1] : -1;
      // A character of another script goes back to Find even if the current font covers it, so
      // after a stretch in a fallback font, text returns to the earliest font that has it.
      if (prev >= 0 && (FollowsFont(c) || (fonts_.at(prev).Covers(c) &&
                                           (IsSpace(c) || p.scripts[i] == p.scripts[i - 1])))) {
        p.font[i] = prev;
        continue;
      }
      const int f = fonts_.Find(c);
      // Counts each uncovered character once, leaving out spaces and control characters. It still
      // gets a font, the previous or the first, so shaping has a valid index.
      if (f < 0 && !IsSpace(c) && c >= 0x20) ++stats_.missing;
      p.font[i] = f < 0 ? (prev >= 0 ? prev : 0) : f;
    }

    for (const Run& r : Runs(p, 0, n)) {
      Shape(p, r);
      for (unsigned g = 0; g < count_; ++g) {
        // The whole paragraph is in the buffer, so a cluster is an index into p.text. Several
        // glyphs of one cluster add up on its first character. A ligature of "fi" puts its full
        // advance on the f and leaves the i without a boundary, so no line can split it.
        const std::uint32_t c = info_[g].cluster;
        p.advance[c] += pos_[g].x_advance;
        p.boundary[c] = true;
      }
    }
    return p;
  }

  // Where lines end (exclusive), by the greedy rule of the header.
  std::vector<std::pair<std::size_t, std::size_t>> Break(const Paragraph& p, std::int64_t width26) {
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    const std::size_t n = p.text.size();
    std::size_t s = 0;
    while (true) {
      std::int64_t total = 0;
      std::size_t last_break = 0, content_end = s, i = s;
      bool broke = false;
      while (i < n) {
        std::size_t j = i + 1;
        while (j < n && !p.boundary[j]) ++j;
        std::int64_t cw = 0;
        for (std::size_t k = i; k < j; ++k) cw += p.advance[k];
        // A line may break after a space, or on either side of a character from a script without
        // spaces.
        if (i > s && (IsSpace(p.text[i - 1]) || WithoutSpaces(p.scripts[i]) ||
                      WithoutSpaces(p.scripts[i - 1])))
          last_break = i;
        // Spaces never cause a break themselves: they hang past the edge, and content_end leaves
        // them out when they end the paragraph.
        if (IsSpace(p.text[i])) {
          total += cw;
          i = j;
          continue;
        }
        // The i > s test keeps at least one cluster on every line. A cluster wider than the paper
        // gets a line of its own that overflows, where otherwise the loop would never advance.
        if (total + cw > width26 && i > s) {
          // With no break opportunity since the line's start, a long word is cut at the cluster
          // that did not fit.
          const std::size_t end = last_break > s ? last_break : i;
          std::size_t e = end;
          while (e > s && IsSpace(p.text[e - 1])) --e;
          lines.emplace_back(s, e);
          s = end;
          while (s < n && IsSpace(p.text[s])) ++s;
          broke = true;
          break;
        }
        total += cw;
        content_end = j;
        i = j;
      }
      if (broke) continue;
      lines.emplace_back(s, content_end);
      return lines;
    }
  }

  // Shapes the range anew, since Analyse keeps only widths and a run may now be cut at the line's
  // ends. Glyphs come out in visual order, left to right, with x measured from the line's left
  // edge.
  ShapedLine Line(const Paragraph& p, std::size_t s, std::size_t e) {
    ShapedLine line;
    line.rtl = p.rtl;
    std::vector<Run> runs = Runs(p, s, e);
    // Bidi reordering of the line's runs: from the highest level down to
    // the lowest odd one, reverse every sequence at that level or above.
    int top = 0, low_odd = 1000;
    for (const Run& r : runs) {
      top = std::max<int>(top, r.level);
      if (r.level % 2) low_odd = std::min<int>(low_odd, r.level);
    }
    // For runs A0 B1 C2 D1 E0, level 2 reverses C alone and level 1 turns B C D into D C B, giving
    // A D C B E. Without an odd level, low_odd stays 1000 and nothing moves. Only runs are
    // reordered; HarfBuzz already orders the glyphs inside each.
    for (int lvl = top; lvl >= low_odd && lvl > 0; --lvl) {
      for (std::size_t i = 0; i < runs.size();) {
        if (runs[i].level < lvl) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < runs.size() && runs[j].level >= lvl) ++j;
        std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i),
                     runs.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
      }
    }
    std::int64_t pen = 0;
    for (const Run& r : runs) {
      Shape(p, r);
      for (unsigned g = 0; g < count_; ++g) {
        // The offsets shift only this glyph; the pen moves by the advance alone, so a mark placed
        // over its base does not push the next letter.
        line.glyphs.push_back({r.font, info_[g].codepoint, pen + pos_[g].x_offset, pos_[g].y_offset,
                               pos_[g].x_advance, info_[g].cluster});
        pen += pos_[g].x_advance;
      }
    }
    line.width = pen;
    return line;
  }

 private:
  std::vector<Run> Runs(const Paragraph& p, std::size_t s, std::size_t e) {
    std::vector<Run> runs;
    for (std::size_t i = s; i < e; ++i) {
      if (!runs.empty() && runs.back().font == p.font[i] && runs.back().script == p.scripts[i] &&
          runs.back().level == p.levels[i]) {
        runs.back().end = i + 1;
      } else {
        runs.push_back({i, i + 1, p.font[i], p.scripts[i], p.levels[i]});
      }
    }
    return runs;
  }

  // Shapes one run with its paragraph as context; the glyphs come out left
  // to right.
  void Shape(const Paragraph& p, const Run& r) {
    hb_buffer_clear_contents(buf_);
    // Passing the whole paragraph with an offset and length lets HarfBuzz see the neighbouring
    // letters, so Arabic still joins across a run's edge, and makes clusters count from the
    // paragraph's start.
    hb_buffer_add_utf32(buf_, reinterpret_cast<const std::uint32_t*>(p.text.data()),
                        static_cast<int>(p.text.size()), static_cast<unsigned>(r.start),
                        static_cast<int>(r.end - r.start));
    hb_buffer_set_direction(buf_, r.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf_, r.script);
    // No language: the process's locale would make the output differ
    // from one machine to another.
    hb_shape(fonts_.at(r.font).hb(), buf_, nullptr, 0);
    // Both arrays belong to buf_ and hold only until it is next changed.
    info_ = hb_buffer_get_glyph_infos(buf_, &count_);
    pos_ = hb_buffer_get_glyph_positions(buf_, &count_);
  }

  FontSet& fonts_;
  TextStats& stats_;
  hb_buffer_t* buf_;
  hb_glyph_info_t* info_ = nullptr;
  hb_glyph_position_t* pos_ = nullptr;
  unsigned count_ = 0;
};

// Turns bytes into code points, a tab becoming a single space. The byte count is an upper bound on
// the characters, so the reserve is enough. The loop relies on r.size being at least 1.
std::u32string Decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const base::Utf8Rune r = base::DecodeUtf8(s.substr(i));
    i += r.size;
    out += r.cp == U'\t' ? U' ' : r.cp;
  }
  return out;
}

// Points to pixels per em in 26.6; adding 36, half of 72, rounds to nearest. 10 points at 203 dpi
// is 129920 / 72, kept as 1804, about 28.2 pixels.
std::int64_t Ppem26(int size, int dpi) {
  return (static_cast<std::int64_t>(size) * dpi * 64 + 36) / 72;
}

// Lays out text paragraph by paragraph, giving each finished line to
// take(line, paragraph's fonts).
template <typename Take>
base::Result<TextStats> Walk(std::string_view text, int width, int dpi, const TextOptions& options,
                             FontSet& fonts, Take take) {
  // Options and length are checked before any font is loaded.
  if (auto st = CheckTextOptions(options); !st) return base::Fail(st.error());
  if (text.size() > kMaxTextBytes)
    return base::Fail("text too long: " + std::to_string(text.size()) + " bytes (at most " +
                      std::to_string(kMaxTextBytes) + ")");
  if (auto st = fonts.Open(options.font, Ppem26(options.size, dpi)); !st)
    return base::Fail(st.error());
  TextStats stats;
  Shaper shaper(fonts, stats);
  std::size_t from = 0;
  // The <= lets text ending in a newline produce a last empty line: "a\n" gives two lines, and
  // empty text gives one.
  while (from <= text.size()) {
    std::size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view para = text.substr(from, nl - from);
    if (para.ends_with('\r')) para.remove_suffix(1);
    Paragraph p = shaper.Analyse(Decode(para));
    for (auto [s, e] : shaper.Break(p, static_cast<std::int64_t>(width) * 64)) {
      ++stats.lines;
      // Lines are shaped and handed over one at a time, so a failing take stops the walk before
      // later lines are shaped.
      if (auto st = take(shaper.Line(p, s, e)); !st) return base::Fail(st.error());
    }
    from = nl + 1;
  }
  return stats;
}

// Draws lines' glyphs in black into rows of gray pixels.
class LineDrawer {
 public:
  explicit LineDrawer(FontSet& fonts) : fonts_(fonts) {}

  // The line's box: the largest ascent and descent (26.6) of the fonts on
  // it, the first font's for an empty line.
  void Metrics(const ShapedLine& line, std::int64_t& asc, std::int64_t& desc) {
    asc = fonts_.at(0).ascent26();
    desc = fonts_.at(0).descent26();
    // Once there are glyphs, only the fonts in use count: a line set wholly in a fallback font
    // takes that font's height, not the first font's.
    if (!line.glyphs.empty()) asc = desc = 0;
    for (const PlacedGlyph& g : line.glyphs) {
      asc = std::max(asc, fonts_.at(g.font).ascent26());
      desc = std::max(desc, fonts_.at(g.font).descent26());
    }
  }

  // A strip of its own height for the line, white first.
  void Strip(const ShapedLine& line, std::int64_t left26, int width,
             std::vector<std::uint8_t>& strip, int& rows) {
    std::int64_t asc = 0, desc = 0;
    Metrics(line, asc, desc);
    // Ascent and descent are rounded up separately so the baseline falls on a whole row: 1159
    // gives 19 rows above and 300 gives 5 below, 24 in all. Ink beyond this box is clipped.
    const int baseline = static_cast<int>(CeilPx(asc));
    rows = baseline + static_cast<int>(CeilPx(desc));
    strip.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width), 255);
    Draw(line, left26, baseline, strip.data(), width, rows);
  }

  // The glyphs with the line's origin at (left26, baseline), clipped to
  // the width x rows pixels.
  void Draw(const ShapedLine& line, std::int64_t left26, int baseline, std::uint8_t* pixels,
            int width, int rows) {
    for (const PlacedGlyph& g : line.glyphs) {
      FT_Face face = fonts_.at(g.font).ft();
      // The position is split: the fraction shifts the outline before rendering, the whole pixels
      // place the bitmap. This holds left of zero too: -10 is pixel -1 plus 54/64.
      const std::int64_t x = left26 + g.x;
      FT_Vector delta{static_cast<FT_Pos>(x & 63), static_cast<FT_Pos>(g.y & 63)};
      // The transform stays on the face, so it has to be set again for every glyph.
      FT_Set_Transform(face, nullptr, &delta);
      // Embedded bitmaps are refused because the sub-pixel shift applies only to outlines. A glyph
      // that fails to load leaves a gap, as its advance is already in the positions.
      if (FT_Load_Glyph(face, g.gid, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER) != 0)
        continue;
      const FT_GlyphSlot slot = face->glyph;
      // Font coordinates grow upwards and rows downwards, so y offset and bitmap_top are
      // subtracted: a glyph 14 pixels tall above baseline 19 starts at row 5.
      Blit(slot->bitmap, (x >> 6) + slot->bitmap_left,
           static_cast<std::int64_t>(baseline) - (g.y >> 6) - slot->bitmap_top, pixels, width,
           rows);
    }
  }

 private:
  static void Blit(const FT_Bitmap& bm, std::int64_t x0, std::int64_t y0, std::uint8_t* pixels,
                   int width, int rows) {
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const std::int64_t y = y0 + r;
      if (y < 0 || y >= rows) continue;
      const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
      std::uint8_t* dst = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (unsigned c = 0; c < bm.width; ++c) {
        const std::int64_t x = x0 + c;
        const unsigned a = src[c];
        if (x < 0 || x >= width || a == 0) continue;
        // Lays black over the pixel in proportion to coverage, rounded: white at coverage 128
        // becomes 127, and a second such glyph makes it 63. Overlapping glyphs therefore darken
        // and never erase each other.
        dst[x] = static_cast<std::uint8_t>((dst[x] * (255u - a) + 127u) / 255u);
      }
    }
  }

  FontSet& fonts_;
};

}  // namespace

// An empty align is accepted and means the side follows each paragraph's direction.
base::Status CheckTextOptions(const TextOptions& o) {
  if (!o.align.empty() && o.align != "left" && o.align != "center" && o.align != "right")
    return base::Fail("invalid align: want left, center or right");
  if (o.size < 4 || o.size > 200)
    return base::Fail("invalid size: want whole points from 4 to 200");
  return base::Ok();
}

base::Result<Layout> LayOut(std::string_view text, int width, int dpi, const TextOptions& options) {
  FontSet fonts;
  Layout out;
  auto stats = Walk(text, width, dpi, options, fonts, [&](ShapedLine line) {
    out.lines.push_back(std::move(line));
    return base::Ok();
  });
  if (!stats) return base::Fail(stats.error());
  out.stats = *stats;
  // Taken after the walk, when all fallback fonts it needed are loaded, so a glyph's font number
  // is an index into this list. Fonts that were loaded in the search but supplied no glyph are
  // listed too.
  out.fonts = fonts.Names();
  return out;
}

base::Result<std::string> RenderText(std::string_view text, const Profile& profile,
                                     const TextOptions& options, TextStats* stats) {
  if (auto st = CheckProfile(profile); !st) return base::Fail(st.error());
  const int width = profile.width_dots;
  // The number of rows is not known until the text is laid out, so none is given.
  auto enc = MakeEncoder(profile);
  // One ditherer serves all lines, so its error carries from the last row of one strip into the
  // next.
  Ditherer dith(width, options.dither, *enc);
  FontSet fonts;
  LineDrawer drawer(fonts);
  std::vector<std::uint8_t> strip;
  std::int64_t total_rows = 0;
  auto done =
      Walk(text, width, profile.dpi, options, fonts, [&](const ShapedLine& line) -> base::Status {
        std::string_view align = options.align;
        if (align.empty()) align = line.rtl ? "right" : "left";
        // Room is negative when a single cluster is wider than the paper; the clamp below then
        // starts it at the left edge. On 576 dots (36864) a line of 20000 leaves 16864, so
        // centring starts it at 8432.
        const std::int64_t room = static_cast<std::int64_t>(width) * 64 - line.width;
        const std::int64_t left = align == "left" ? 0 : align == "right" ? room : room / 2;
        int rows = 0;
        drawer.Strip(line, std::max<std::int64_t>(0, left), width, strip, rows);
        total_rows += rows;
        // Checked with the running total before the strip's rows reach the encoder, so an overlong
        // text stops at the line that crosses the limit.
        if (auto st = CheckPixels(width, total_rows); !st)
          return base::Fail(base::Error::Wrap("text too long", st.error()));
        for (int r = 0; r < rows; ++r)
          dith.Row(std::span(strip).subspan(static_cast<std::size_t>(r) *
                                                static_cast<std::size_t>(width),
                                            static_cast<std::size_t>(width)));
        return base::Ok();
      });
  if (!done) return base::Fail(done.error());
  // Written only on success; after an error the caller's stats are untouched.
  if (stats) *stats = *done;
  return enc->Finish();
}

// Member order matters: shaper and drawer keep references to fonts and stats, which must be built
// before them and destroyed after them.
struct LabelShaper::Impl {
  FontSet fonts;
  TextStats stats;
  Shaper shaper{fonts, stats};
  LineDrawer drawer{fonts};
};

LabelShaper::LabelShaper(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LabelShaper::~LabelShaper() = default;

base::Result<std::unique_ptr<LabelShaper>> LabelShaper::Open(const std::string& font, int ppem) {
  auto impl = std::make_unique<Impl>();
  if (auto st = impl->fonts.Open(font, static_cast<std::int64_t>(ppem) * 64); !st)
    return base::Fail(st.error());
  return std::unique_ptr<LabelShaper>(new LabelShaper(std::move(impl)));
}

// True when every character is Latin, Greek, Cyrillic or Common, none is right-to-left, an Arabic
// number or a combining mark, and the first font covers them all. Fallback fonts are not consulted
// or loaded. Empty text is plain.
bool LabelShaper::Plain(std::string_view text) {
  hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Rune r = base::DecodeUtf8(text.substr(i));
    i += r.size;
    const char32_t c = r.cp;
    if (c == U'\n' || c == U'\r') continue;
    const hb_script_t script = hb_unicode_script(uf, c);
    if (script != HB_SCRIPT_LATIN && script != HB_SCRIPT_COMMON && script != HB_SCRIPT_GREEK &&
        script != HB_SCRIPT_CYRILLIC)
      return false;
    const FriBidiCharType t = fribidi_get_bidi_type(c);
    if (FRIBIDI_IS_RTL(t) || t == FRIBIDI_TYPE_AN || FollowsFont(c)) return false;
    // A character decoded from invalid UTF-8 does not fail the test merely for lacking a glyph.
    if (!impl_->fonts.at(0).Covers(c) && r.valid) return false;
  }
  return true;
}

// Lines shaped earlier keep positions for the old size, while Metrics and Draw use the fonts'
// current one, so shape a line again after changing the size.
void LabelShaper::SetSize(int ppem) { impl_->fonts.Resize(static_cast<std::int64_t>(ppem) * 64); }

// Skips Break: the text becomes one line whatever its width, with its leading and trailing spaces
// kept.
ShapedLine LabelShaper::Shape(std::string_view line) {
  Paragraph p = impl_->shaper.Analyse(Decode(line));
  return impl_->shaper.Line(p, 0, p.text.size());
}

void LabelShaper::Metrics(const ShapedLine& line, std::int64_t& ascent, std::int64_t& descent) {
  impl_->drawer.Metrics(line, ascent, descent);
}

// Here left is 26.6 but baseline is a whole row. The glyphs darken what is already in pixels,
// which must hold width x rows bytes and is not cleared first.
void LabelShaper::Draw(const ShapedLine& line, std::int64_t left, int baseline,
                       std::uint8_t* pixels, int width, int rows) {
  impl_->drawer.Draw(line, left, baseline, pixels, width, rows);
}

// A running total over every Shape call since Open, so shaping the same line twice counts its
// missing characters twice.
int LabelShaper::missing() const { return impl_->stats.missing; }

}  // namespace raster
