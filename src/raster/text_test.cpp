// Text in several scripts, with fonts from Debian's packages (fonts-noto-core,
// fonts-wqy-zenhei) copied into a private font store.
#include "raster/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "fonts/fonts.h"
#include "support/raster_decode.h"
#include "support/temp_dir.h"

namespace raster {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The store of every test here: a private HOME holding the script fonts.
class StoreFonts : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    const std::pair<const char*, const char*> fonts[] = {
        {"NotoSansArabic", "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"},
        {"NotoSansDevanagari", "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"},
        {"NotoSansHebrew", "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf"},
        {"NotoSansThai", "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf"},
        {"wqy-zenhei", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"},
    };
    for (auto [name, file] : fonts) {
      ASSERT_TRUE(fs::exists(file)) << file << " (scripts/install-deps installs it)";
      ASSERT_TRUE(fonts::Install(name, testsupport::ReadAll(file)));
    }
  }

 private:
  testsupport::TempDir home_;
};
const auto* const kStore = ::testing::AddGlobalTestEnvironment(new StoreFonts);

Layout Lay(std::string_view text, int width = 576, TextOptions o = {}) {
  auto l = LayOut(text, width, 203, o);
  EXPECT_TRUE(l) << l.error().text();
  return l ? *l : Layout{};
}

std::vector<std::uint32_t> Clusters(const ShapedLine& line) {
  std::vector<std::uint32_t> out;
  for (const auto& g : line.glyphs) out.push_back(g.cluster);
  return out;
}

std::string FontOf(const Layout& l, const PlacedGlyph& g) {
  return l.fonts[static_cast<std::size_t>(g.font)];
}

TEST(LayOut, LatinInTheBuiltInFontLeftToRight) {
  const Layout l = Lay("Total 12.50");
  ASSERT_EQ(l.lines.size(), 1u);
  const ShapedLine& line = l.lines[0];
  EXPECT_FALSE(line.rtl);
  EXPECT_EQ(Clusters(line), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  for (std::size_t i = 1; i < line.glyphs.size(); ++i)
    EXPECT_GT(line.glyphs[i].x, line.glyphs[i - 1].x);
  EXPECT_EQ(FontOf(l, line.glyphs[0]), "(default)");
  EXPECT_EQ(l.stats.missing, 0);
}

// Arabic joins: each letter of the word takes another glyph than it has
// alone, and the word runs right to left (DejaVu Sans has Arabic itself).
TEST(LayOut, ArabicJoinsRightToLeft) {
  const Layout word = Lay("سلام");
  ASSERT_EQ(word.lines.size(), 1u);
  const ShapedLine& line = word.lines[0];
  EXPECT_TRUE(line.rtl);
  ASSERT_FALSE(line.glyphs.empty());
  // Leftmost glyph: the last letter.
  EXPECT_EQ(line.glyphs.front().cluster, 3u);
  EXPECT_EQ(line.glyphs.back().cluster, 0u);
  const Layout seen = Lay("س");
  EXPECT_NE(line.glyphs.back().gid, seen.lines[0].glyphs[0].gid) << "initial form of seen";
}

// Hebrew with an order number: the digits keep their order, left of the
// Hebrew word on a right-to-left line.
TEST(LayOut, HebrewWithDigits) {
  const Layout l = Lay("הזמנה 1234");
  ASSERT_EQ(l.lines.size(), 1u);
  EXPECT_TRUE(l.lines[0].rtl);
  EXPECT_EQ(Clusters(l.lines[0]), (std::vector<std::uint32_t>{6, 7, 8, 9, 5, 4, 3, 2, 1, 0}));
  // A left-to-right paragraph keeps the Hebrew right to left inside, and
  // the number after it on its side.
  const Layout mixed = Lay("No. שלום 7");
  EXPECT_FALSE(mixed.lines[0].rtl);
  EXPECT_EQ(Clusters(mixed.lines[0]), (std::vector<std::uint32_t>{0, 1, 2, 3, 9, 8, 7, 6, 5, 4}));
}

// Devanagari: the vowel sign i is drawn before the consonant it follows.
TEST(LayOut, DevanagariReordersTheVowelSign) {
  const Layout ka = Lay("क");
  const Layout ki = Lay("कि");
  ASSERT_EQ(ki.lines[0].glyphs.size(), 2u);
  EXPECT_EQ(FontOf(ki, ki.lines[0].glyphs[0]), "NotoSansDevanagari");
  EXPECT_EQ(ki.lines[0].glyphs[1].gid, ka.lines[0].glyphs[0].gid);
  EXPECT_NE(ki.lines[0].glyphs[0].gid, ka.lines[0].glyphs[0].gid);
  EXPECT_LT(ki.lines[0].glyphs[0].x, ki.lines[0].glyphs[1].x);
}

// Thai: a vowel mark above takes no room of its own.
TEST(LayOut, ThaiMarksSitOnTheirConsonant) {
  const Layout l = Lay("กิน");
  ASSERT_EQ(l.lines[0].glyphs.size(), 3u);
  EXPECT_EQ(FontOf(l, l.lines[0].glyphs[0]), "NotoSansThai");
  EXPECT_EQ(l.lines[0].glyphs[1].advance, 0);
  EXPECT_LT(l.lines[0].glyphs[1].x, l.lines[0].glyphs[2].x);
}

TEST(LayOut, BreaksLines) {
  const struct {
    const char* name;
    std::string text;
    int width;
    std::vector<std::vector<std::uint32_t>> first_clusters;  // per line: first and last cluster
  } cases[] = {
      // Words move whole to the next line; the space at the break is gone.
      {"words", "coffee coffee coffee", 150, {{0, 5}, {7, 12}, {14, 19}}},
      // A word longer than the line breaks where it overflows (seven W
      // of 27.9 pixels fit in 200).
      {"long word", std::string(30, 'W'), 200, {{0, 6}, {7, 13}, {14, 20}, {21, 27}, {28, 29}}},
      {"line feeds", "a\n\nb\r\nc", 576, {{0, 0}, {}, {0, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    const Layout l = Lay(c.text, c.width);
    std::vector<std::vector<std::uint32_t>> got;
    for (const auto& line : l.lines) {
      EXPECT_LE(line.width, c.width * 64) << c.name;
      if (line.glyphs.empty()) got.push_back({});
      else got.push_back({line.glyphs.front().cluster, line.glyphs.back().cluster});
    }
    EXPECT_EQ(got, c.first_clusters) << c.name;
  }
}

// Chinese and Thai have no spaces: they break between characters, but a
// Thai mark stays with its consonant.
TEST(LayOut, BreaksScriptsWithoutSpaces) {
  std::string han;
  for (int i = 0; i < 40; ++i) han += "收据";
  const Layout l = Lay(han, 300);
  ASSERT_GT(l.lines.size(), 3u);
  std::size_t glyphs = 0;
  for (const auto& line : l.lines) {
    EXPECT_LE(line.width, 300 * 64);
    EXPECT_GT(line.width, 250 * 64) << "lines are filled";
    glyphs += line.glyphs.size();
    EXPECT_EQ(FontOf(l, line.glyphs[0]), "wqy-zenhei");
  }
  EXPECT_EQ(glyphs, 80u);

  std::string thai;
  for (int i = 0; i < 30; ++i) thai += "กิ";
  const Layout t = Lay(thai, 100);
  ASSERT_GT(t.lines.size(), 1u);
  for (const auto& line : t.lines)
    EXPECT_EQ(line.glyphs.front().cluster % 2, 0u) << "starts on a consonant";
}

// Fallback: the asked font first, the store's for what it lacks; a
// character that no font has is drawn as the missing-glyph box and counted.
TEST(LayOut, FallsBackAndCountsMissing) {
  TextOptions o;
  o.font = "NotoSansHebrew";
  const Layout l = Lay("שלום A \U0010FFFD", 576, o);
  ASSERT_EQ(l.lines.size(), 1u);
  EXPECT_EQ(l.stats.missing, 1);
  EXPECT_EQ(l.fonts[0], "NotoSansHebrew");
  bool box = false;
  for (const auto& g : l.lines[0].glyphs) {
    if (g.cluster == 0) {
      EXPECT_EQ(FontOf(l, g), "NotoSansHebrew");
    }
    if (g.cluster == 7) box = g.gid == 0;
  }
  EXPECT_TRUE(box);

  o.font = "NoSuchFont";
  auto bad = LayOut("x", 576, 203, o);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), HasSubstr("font \"NoSuchFont\" not found"));
  o.font.clear();
  o.align = "justify";
  EXPECT_THAT(LayOut("x", 576, 203, o).error().text(), HasSubstr("invalid align"));
}

// Drawn: each script puts ink on the paper, on the side its direction or
// align asks for, in line-high bands of rows.
TEST(RenderText, DrawsEachScript) {
  const struct {
    const char* text;
    const char* align;
    int side;  // -1 ink only in the left half, 1 only in the right, 0 both
  } cases[] = {
      {"Receipt", "", -1},  {"مرحبا", "", 1},      {"הזמנה 1234", "", 1},
      {"नमस्ते", "right", 1}, {"ขอบคุณ", "left", -1}, {"谢谢惠顾", "center", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (Language lang : {Language::kEscpos, Language::kZpl}) {
      Profile p;
      p.language = lang;
      TextOptions o;
      o.align = c.align;
      o.size = 12;
      TextStats stats;
      auto out = RenderText(c.text, p, o, &stats);
      ASSERT_TRUE(out) << out.error().text();
      const testsupport::Bitmap bm = lang == Language::kZpl ? testsupport::DecodeZplGraphic(*out)
                                                            : testsupport::DecodeEscposRaster(*out);
      EXPECT_EQ(stats.lines, 1);
      EXPECT_EQ(stats.missing, 0);
      EXPECT_EQ(bm.width, 576);
      EXPECT_GT(bm.height(), 30);  // 12 points at 203 dpi: 34 pixels per em
      int left = 0, right = 0;
      for (const auto& row : bm.rows)
        for (int x = 0; x < 576; ++x) (x < 288 ? left : right) += row[static_cast<std::size_t>(x)];
      EXPECT_GT(left + right, 50);
      if (c.side < 0) {
        EXPECT_EQ(right, 0);
      } else if (c.side > 0) {
        EXPECT_EQ(left, 0);
      } else {
        EXPECT_TRUE(left > 0 && right > 0);
      }
    }
  }
}

TEST(RenderText, TallTextInBoundedBands) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + "\n";
  Profile p;
  p.band_lines = 64;
  auto out = RenderText(text, p, {});
  ASSERT_TRUE(out);
  const auto bm = testsupport::DecodeEscposRaster(*out);
  EXPECT_THAT(bm.bands, ::testing::Each(::testing::Le(64)));
  EXPECT_GT(bm.height(), 60 * 20);
  EXPECT_TRUE(bm.cut);
}

}  // namespace
}  // namespace raster
