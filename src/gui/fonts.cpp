#include "gui/fonts.h"

#include <cmath>
#include <cstddef>
#include <string_view>

#include "fonts/fonts.h"

namespace gui {

namespace embedded {
extern const unsigned char kDejaVuSansBold[];
extern const std::size_t kDejaVuSansBoldSize;
extern const unsigned char kFontAwesome[];
extern const std::size_t kFontAwesomeSize;
}  // namespace embedded

namespace {

// Each icon as a one-glyph range, zero-terminated, for the atlas.
constexpr ImWchar kIconRanges[] = {0xf00d, 0xf00d, 0xf013, 0xf013, 0xf01e, 0xf01e, 0xf021,
                                   0xf021, 0xf02f, 0xf02f, 0xf03a, 0xf03a, 0xf040, 0xf040,
                                   0xf04b, 0xf04b, 0xf04d, 0xf04d, 0xf067, 0xf067, 0xf07c,
                                   0xf07c, 0xf0c5, 0xf0c5, 0xf0c7, 0xf0c7, 0xf108, 0xf108,
                                   0xf1da, 0xf1da, 0xf1f8, 0xf1f8, 0xf2bd, 0xf2bd, 0};
// Latin, Latin-1, Latin Extended-A and general punctuation ("…", dashes).
constexpr ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x205E, 0};

// Pixels per toolkit unit of the layout's text sizes: body text of 16
// pixels at a content scale of 1, the other sizes in proportion.
constexpr float kTextUnit = 16.0f / 14.0f;

ImFont* AddFont(const unsigned char* data, std::size_t size, float pixels, const ImWchar* ranges,
                bool merge = false) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the bytes are part of the program
  cfg.MergeMode = merge;
  cfg.OversampleH = 2;
  if (merge) {
    cfg.GlyphMinAdvanceX = pixels;  // icons of one width line up
    cfg.GlyphOffset.y = pixels * 0.05f;
  }
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data),
                                                    static_cast<int>(size), pixels, &cfg, ranges);
}

}  // namespace

FontSet LoadFonts(float scale) {
  using namespace embedded;
  FontSet f;
  auto px = [scale](float units) { return std::round(units * kTextUnit * scale); };
  // The regular face is the program's built-in default font.
  const std::string_view regular = fonts::DefaultFont();
  const auto* data = reinterpret_cast<const unsigned char*>(regular.data());
  const std::size_t size = regular.size();
  f.body = AddFont(data, size, px(14), kTextRanges);
  AddFont(kFontAwesome, kFontAwesomeSize, px(13), kIconRanges, true);
  f.status = AddFont(data, size, px(13), kTextRanges);
  f.count = AddFont(data, size, px(11), kTextRanges);
  f.tag = AddFont(data, size, px(10), kTextRanges);
  f.hint = AddFont(data, size, px(12), kTextRanges);
  f.title = AddFont(kDejaVuSansBold, kDejaVuSansBoldSize, px(18), kTextRanges);
  f.section = AddFont(kDejaVuSansBold, kDejaVuSansBoldSize, px(14), kTextRanges);
  return f;
}

}  // namespace gui
