#include "printers/brotherql_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "printers/brotherql_test_util.h"
#include "support/temp_dir.h"

namespace printers {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::ReadAll;
using testutil::LabelEnv;
using testutil::RecordingSystem;

const char kLiberation[] = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
const char kZenHei[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
const char kCantarell[] = "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf";

// Decodes a PNG file and checks that it is 8-bit grayscale without alpha.
GrayImage DecodePNG(const std::string& file) {
  GrayImage out;
  // EXPECT is used because gtest's ASSERT macros need a void function; the return below does the
  // stopping. The checks read up to byte 25, hence 26 bytes: signature 0-7, chunk length 8-11,
  // type 12-15, width and height 16-23, then depth and colour type.
  EXPECT_GE(file.size(), 26u);
  if (file.size() < 26) return out;
  EXPECT_EQ(file.substr(12, 4), "IHDR");
  // Read from the raw header because libpng converts to whatever format is requested below, so a
  // colour or 16-bit file would decode without complaint.
  EXPECT_EQ(static_cast<int>(file[24]), 8) << "bit depth";
  EXPECT_EQ(static_cast<int>(file[25]), 0) << "colour type: grayscale";
  png_image png;
  // libpng's simplified API needs a zeroed struct with the version set before reading begins.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) {
    ADD_FAILURE() << png.message;
    return out;
  }
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which computes the buffer size from this field.
  png.format = PNG_FORMAT_GRAY;
  out.width = static_cast<int>(png.width);
  out.height = static_cast<int>(png.height);
  out.pixels.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means tightly packed rows, the layout GrayImage::at expects.
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr))
    ADD_FAILURE() << png.message;
  return out;
}

// Inclusive pixel bounds. The inverted starting values let the first inked pixel set all four, and
// maxX stays at -1 when there is none.
struct Box {
  int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
  bool empty() const { return maxX < 0; }
};

// The bounding box of every pixel that is not white, within rows [y0, y1).
Box Ink(const GrayImage& img, int y0 = 0, int y1 = -1) {
  // A negative y1 means down to the bottom row. The resulting box is in rows of the whole image,
  // not relative to y0.
  if (y1 < 0) y1 = img.height;
  Box b;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.at(x, y) != 255) {
        b.minX = std::min(b.minX, x);
        b.maxX = std::max(b.maxX, x);
        b.minY = std::min(b.minY, y);
        b.maxY = std::max(b.maxY, y);
      }
  return b;
}

// img shifted right by dx columns (white coming in from the left).
GrayImage Shifted(const GrayImage& img, int dx) {
  // The size stays the same, so ink pushed past the right edge is lost. With dx = 3, column 5
  // takes old column 2 and columns 0 to 2 turn white.
  GrayImage out = img;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      out.pixels[static_cast<size_t>(y * img.width + x)] =
          x - dx >= 0 && x - dx < img.width ? img.at(x - dx, y) : 255;
  return out;
}

// The caller must keep the returned font alive as long as any Face made from it, since a Face
// holds only a pointer.
std::unique_ptr<Font> DefaultFont() {
  auto f = Font::Parse(fonts::FontData(fonts::DefaultFont()));
  EXPECT_TRUE(f.has_value());
  return std::move(*f);
}

// A failed render is recorded and yields a 0 by 0 image, so the calling test carries on and its
// own size checks fail too.
GrayImage Render(const std::string& text, const std::string& align = "",
                 const std::string& font = "") {
  auto img = RenderText(text, align, font);
  EXPECT_TRUE(img.has_value()) << img.error().text();
  return img ? std::move(*img) : GrayImage{};
}

// A private HOME, so that font names resolve in a fonts directory of the test's.
class TextLabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    old_home_ = old ? old : "";
    setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override { setenv("HOME", old_home_.c_str(), 1); }
  // The ASSERT leaves only this helper; after a failed install the test itself goes on.
  void InstallFile(const std::string& name, const std::string& path) {
    ASSERT_TRUE(fonts::Install(name, ReadAll(path)).has_value());
  }
  // gtest builds a new fixture for each test, so fonts installed by one test are not found by the
  // next.
  testsupport::TempDir home_;
  std::string old_home_;
};

TEST(FaceTest, DefaultFontMetrics) {
  auto font = DefaultFont();
  struct Case {
    int size, ascent, descent, lineHeight;
  };
  // DejaVu Sans: hhea ascender 1901, descender -483, 2048 units per em.
  const Case cases[] = {{70, 65, 17, 82}, {12, 12, 3, 15}, {10, 10, 3, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Face face(*font, c.size);
    EXPECT_EQ(face.AscentPx(), c.ascent);
    EXPECT_EQ(face.LineHeight(), c.lineHeight);
    // Ascent and descent are rounded up separately before they are added. At 12 points they are
    // 713/64 and 182/64 pixels, giving 12 + 3 = 15, where rounding the sum 895/64 would give 14.
    EXPECT_EQ(face.LineHeight() - face.AscentPx(), c.descent);
  }
  Face f70(*font, 70);
  EXPECT_EQ(f70.ascent26(), 4159);  // ceil(4480 * 1901 / 2048)
  // 4480 * 483 / 2048 is 1056.56, rounded up.
  EXPECT_EQ(f70.descent26(), 1057);
}

TEST(FaceTest, MeasureString) {
  auto font = DefaultFont();
  Face face(*font, 70);
  EXPECT_EQ(MeasureString(face, ""), 0);
  // Invalid UTF-8 bytes count as U+FFFD, one each.
  EXPECT_EQ(MeasureString(face, "\xff"), MeasureString(face, "\xef\xbf\xbd"));
  // A three-byte sequence cut short after two bytes counts as two replacement characters, not one
  // for the whole fragment.
  EXPECT_EQ(MeasureString(face, "\xe2\x82"), MeasureString(face, "\xef\xbf\xbd\xef\xbf\xbd"));
  // No kerning when measuring: order does not matter.
  EXPECT_EQ(MeasureString(face, "AVAVAV"), MeasureString(face, "AAAVVV"));
  // Unrounded advances: ten glyphs measure less than ten rounded-up glyphs.
  const int one = MeasureString(face, "i");
  // This relies on the advance of i not being a whole number of pixels. An advance of 19.4, say,
  // would give 194 for ten against 10 * 20 = 200.
  EXPECT_LT(MeasureString(face, std::string(10, 'i')), 10 * one);
  // A character missing from the font measures as the missing-glyph symbol.
  EXPECT_EQ(MeasureString(face, "\xe4\xb8\xad"), MeasureString(face, "\xe6\x96\x87"));
}

TEST_F(TextLabelTest, EmptyTextIsOneWhiteBand) {
  // Splitting empty text still yields one line. Its width of 0 fits at 70 points, so the label is
  // one 82-row band rather than an error or an empty image.
  GrayImage img = Render("");
  EXPECT_EQ(img.width, 696);
  EXPECT_EQ(img.height, 82);
  EXPECT_TRUE(Ink(img).empty());
}

TEST_F(TextLabelTest, ShortLineAtSeventyCentred) {
  GrayImage img = Render("HHH");
  ASSERT_EQ(img.height, 82);
  // Ink counts any value below 255, so the 0.03 pixel of cap height beyond 51 rows still marks a
  // faint 52nd row: the ink spans rows 13 to 64.
  Box ink = Ink(img);
  // H sits on the baseline at y = 65: its lowest ink row is 64.
  EXPECT_EQ(ink.maxY, 64);
  // Cap height 1493/2048 of 70 pixels is 51.03 above the baseline.
  EXPECT_EQ(ink.minY, 65 - 52);
  // H's side bearings are equal, so the ink is centred too.
  EXPECT_NEAR(ink.minX, 695 - ink.maxX, 1);
}

TEST_F(TextLabelTest, Alignment) {
  const std::string text = "Hello";
  auto font = DefaultFont();
  // Placement uses the measured width, not the ink's, so w must come from the size the renderer
  // picks for this text, 70.
  const int w = MeasureString(Face(*font, 70), text);
  const GrayImage left = Render(text, "left");
  const GrayImage right = Render(text, "right");
  const GrayImage centre = Render(text, "center");
  Box l = Ink(left);
  EXPECT_GE(l.minX, 0);
  EXPECT_LT(l.minX, 10) << "left starts at x = 0 (plus H's side bearing)";
  // The same drawing moved by whole pixels: right starts at 696 - w.
  EXPECT_EQ(right.pixels, Shifted(left, 696 - w).pixels);
  EXPECT_LE(Ink(right).maxX, 695);
  EXPECT_GT(Ink(right).maxX, 685);
  // Integer division: when 696 - w is odd, the spare column ends up on the right.
  EXPECT_EQ(centre.pixels, Shifted(left, (696 - w) / 2).pixels);
  // Alignment names are matched exactly, case included; anything unknown centres.
  for (const char* other : {"Left", "centre", "", "RIGHT"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(Render(text, other).pixels, centre.pixels);
  }
}

TEST_F(TextLabelTest, LineBands) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<bool> inked;  // per 82-row band
  };
  const Case cases[] = {
      {"three lines", "One\nTwo\nThree", {true, true, true}},
      {"trailing line feed", "One\nTwo\nThree\n", {true, true, true, false}},
      {"empty middle line", "One\n\nThree", {true, false, true}},
      {"carriage return stays in the line", "One\r\nTwo", {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrayImage img = Render(c.text);
    // Must stop the test on a mismatch, because the loop below reads 82 rows per expected band and
    // would index past a shorter image.
    ASSERT_EQ(img.height, 82 * static_cast<int>(c.inked.size()));
    for (size_t band = 0; band < c.inked.size(); ++band) {
      Box b = Ink(img, static_cast<int>(band) * 82, static_cast<int>(band + 1) * 82);
      EXPECT_EQ(!b.empty(), c.inked[band]) << "band " << band;
    }
  }
  // Each line sits on its own baseline: the band's ink ends right above it.
  GrayImage img = Render("HHH\nHHH\nHHH");
  for (int band = 0; band < 3; ++band)
    EXPECT_EQ(Ink(img, band * 82, (band + 1) * 82).maxY, band * 82 + 64);
}

TEST_F(TextLabelTest, LongLinePicksFirstSizeThatFits) {
  auto font = DefaultFont();
  for (int n : {20, 30, 45}) {
    const std::string line(static_cast<size_t>(n), 'W');
    SCOPED_TRACE(n);
    // Repeats the size search independently, in the same steps of 2 from 70.
    int want = 70;
    while (MeasureString(Face(*font, want), line) > 696) want -= 2;
    // These two guards keep the case meaningful: the line must force a smaller size, yet still fit
    // at 12 or above so that the fallback layout is not used.
    ASSERT_LT(want, 70);
    ASSERT_GE(want, 12);
    // One size serves the whole text, so the short line shrinks along with the long one and both
    // bands have equal height.
    GrayImage img = Render("short\n" + line);
    EXPECT_EQ(img.height, 2 * Face(*font, want).LineHeight());
    // Centred and whole: nothing is cut off at either edge.
    Box ink = Ink(img, img.height / 2, img.height);
    EXPECT_GT(ink.minX, 0);
    EXPECT_LT(ink.maxX, 695);
    EXPECT_NEAR(ink.minX, 695 - ink.maxX, 2);
  }
}

TEST_F(TextLabelTest, NothingFitsDrawsTenPointOnTwelvePointLayout) {
  auto font = DefaultFont();
  const std::string line(300, 'H');
  ASSERT_GT(MeasureString(Face(*font, 12), line), 696);
  GrayImage img = Render(line);
  // The 12-point height, 15 rows; a pure 10-point layout would have 13.
  EXPECT_EQ(img.height, Face(*font, 12).LineHeight());
  // Count H's across the label by their stems in a row just above the
  // baseline; the count tells the size the glyphs were drawn at.
  const int baseline = Face(*font, 12).AscentPx();
  // The sampled row lies below the crossbar, so each H shows as two dark runs. A stem is counted
  // where a dark pixel follows a light one or starts the row.
  int stems = 0;
  for (int x = 0; x < img.width; ++x)
    if (img.at(x, baseline - 2) < 128 && (x == 0 || img.at(x - 1, baseline - 2) >= 128)) ++stems;
  // Averaging over 100 glyphs keeps the final round-up below 0.01 pixel per glyph. The tolerance
  // of 2 below allows for letters cut at the edges.
  const double advance10 = MeasureString(Face(*font, 10), std::string(100, 'H')) / 100.0;
  EXPECT_NEAR(stems / 2.0, 696 / advance10, 2.0);
  EXPECT_LT(Ink(img).maxY, baseline);
}

TEST_F(TextLabelTest, KerningWhenDrawing) {
  // DejaVu's kern table pulls A and V together; measuring ignores that, so
  // the drawn ink ends well before the measured width.
  auto font = DefaultFont();
  const std::string text = "AVAVAVAV";
  const int w = MeasureString(Face(*font, 70), text);
  GrayImage img = Render(text, "left");
  // The same letters, so the same measured width and size, but with one A-V neighbour pair instead
  // of seven. Both start at the left, so their right ink edges can be compared.
  GrayImage spaced = Render("AAAAVVVV", "left");
  EXPECT_LT(Ink(img).maxX + 20, Ink(spaced).maxX);
  EXPECT_LE(Ink(spaced).maxX, w);
}

// Arabic is shaped: the letters of a word join, unlike the same letters
// kept apart by zero-width non-joiners; Hebrew with digits draws.
TEST_F(TextLabelTest, ShapesScriptsThatNeedIt) {
  const GrayImage joined = Render("\u0633\u0644\u0627\u0645", "left");
  const GrayImage apart = Render("\u0633\u200c\u0644\u200c\u0627\u200c\u0645", "left");
  EXPECT_FALSE(Ink(joined).empty());
  EXPECT_NE(joined.pixels, apart.pixels);
  EXPECT_EQ(joined.width, kLabelWidth);
  EXPECT_FALSE(Ink(Render("\u05e9\u05dc\u05d5\u05dd 1234")).empty());
}

TEST_F(TextLabelTest, FontsByName) {
  const GrayImage dflt = Render("Hello", "", "");
  EXPECT_EQ(Render("Hello", "", "(default)").pixels, dflt.pixels);
  EXPECT_EQ(Render("Hello", "", "NoSuchFont").pixels, dflt.pixels);
  EXPECT_EQ(Render("Hello", "", "../etc/passwd").pixels, dflt.pixels);

  InstallFile("Liberation", kLiberation);
  GrayImage lib = Render("Hello", "", "Liberation");
  EXPECT_FALSE(Ink(lib).empty());
  EXPECT_NE(lib.pixels, dflt.pixels);

  // Without a font that has them, Chinese characters are missing-glyph
  // boxes; once the store has one, the default font falls back to it.
  const std::string cjk = "\xe4\xb8\xad\xe6\x96\x87";
  const GrayImage boxes = Render(cjk);
  InstallFile("ZenHei.ttf", kZenHei);  // a collection: its first face is used
  GrayImage zen = Render(cjk, "", "ZenHei");
  EXPECT_FALSE(Ink(zen).empty());
  EXPECT_NE(zen.pixels, boxes.pixels);
  EXPECT_EQ(Render(cjk).pixels, zen.pixels);
}

TEST_F(TextLabelTest, UnusableFontsFailTheJob) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::string dejavu(fonts::DefaultFont());
  // The collection case passes its length, 16, because the bytes contain NULs that would otherwise
  // end the string after "ttcf". Its single face offset, 0xfffffff0, lies far beyond those 16
  // bytes.
  const Case cases[] = {
      {"CFF outlines", ReadAll(kCantarell),
       "failed to parse font: OpenType font with CFF outlines is not supported"},
      {"not a font", "this is not a font at all", "failed to parse font: not a TrueType font"},
      {"too short", "abc", "failed to parse font: font data too short"},
      {"truncated TrueType", dejavu.substr(0, 2000), "failed to parse font: "},
      {"collection pointing outside", std::string("ttcf\0\1\0\0\0\0\0\1\xff\xff\xff\xf0", 16),
       "failed to parse font: bad font collection offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installing accepts bytes that are no usable font; the error surfaces only at rendering. Each
    // pass replaces the previous "Broken".
    ASSERT_TRUE(fonts::Install("Broken", c.bytes).has_value());
    auto img = RenderText("Hello", "", "Broken");
    ASSERT_FALSE(img.has_value());
    EXPECT_THAT(img.error().text(), StartsWith(c.error));
    // No fallback to the default font, and nothing is printed.
    LabelEnv env;
    env.InstallTool("usb://x\n", 0, "", 0);
    RecordingSystem sys({});
    auto r = PrintBrotherQLText("QL-800", "Hello", "", "Broken", sys);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().text(), StartsWith(c.error));
    // The font fails before the tool is run even once, and no temporary file is left.
    EXPECT_THAT(env.Calls(), ElementsAre());
    EXPECT_THAT(env.TmpFiles(), ElementsAre());
  }
}

TEST_F(TextLabelTest, PrintSendsTheRenderedPNG) {
  struct Case {
    const char* name;
    int print_rc;
    // What the recording system answers when asked to print the image itself; a default ToolRun
    // carries no error and counts as success.
    ToolRun fallback;
    bool ok;
  };
  const Case cases[] = {
      {"printed", 0, {}, true},
      {"fallback", 1, {}, true},
      {"both fail", 1, {"", base::Error("exit status 1")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelEnv env;
    env.InstallTool("usb://x\n", 0, "done", c.print_rc);
    RecordingSystem sys(c.fallback);
    auto r = PrintBrotherQLText("QL-800", "Hello\nWorld", "left", "", sys);
    EXPECT_EQ(r.has_value(), c.ok);
    std::vector<std::string> calls = env.Calls();
    // One job runs the tool twice, the second time to print; the index below needs both entries.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[1],
                ::testing::MatchesRegex(
                    "\\[-b\\]\\[usb\\]\\[-m\\]\\[QL-800\\]\\[-p\\]\\[usb://x\\]\\[print\\]"
                    "\\[-l\\]\\[62\\]\\[.*/brotherql-text-[0-9]+\\.png\\]"));
    GrayImage sent = DecodePNG(env.Received());
    // Decoded pixels are compared, not PNG bytes, so compression settings may change without
    // breaking the test.
    GrayImage want = Render("Hello\nWorld", "left");
    EXPECT_EQ(sent.width, 696);
    EXPECT_EQ(sent.height, 164);
    EXPECT_EQ(sent.pixels, want.pixels);
    if (c.print_rc != 0) {
      // When the tool's print fails, the fallback must get the same image. Its content is recorded
      // during the call, since the file is gone afterwards.
      ASSERT_EQ(sys.calls.size(), 1u);
      EXPECT_EQ(DecodePNG(sys.calls[0].content).pixels, want.pixels);
    }
    // Holds for all three outcomes, including when both ways of printing fail.
    EXPECT_THAT(env.TmpFiles(), ElementsAre());
  }
}

TEST_F(TextLabelTest, EmptyTextPrintsWhiteLabel) {
  LabelEnv env;
  env.InstallTool("usb://x\n", 0, "", 0);
  RecordingSystem sys({});
  auto r = PrintBrotherQLText("QL-800", "", "", "", sys);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // Success can carry an empty string, so callers must test has_value, not the text.
  EXPECT_EQ(*r, "");
  GrayImage sent = DecodePNG(env.Received());
  EXPECT_EQ(sent.width, 696);
  EXPECT_EQ(sent.height, 82);
  EXPECT_TRUE(Ink(sent).empty());
}

TEST_F(TextLabelTest, HugeTextsAreBounded) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: renders
    int height;
  };
  // A trailing line feed adds a line: 5000 of them make 5001 bands, 5001 * 82 = 410082 rows. Both
  // limits are inclusive: a text of exactly kMaxLabelTextBytes renders, on the 15-row fallback
  // layout, and 399 lines take 32718 rows, while a 400th would need 32800.
  const Case cases[] = {
      {"several megabytes", std::string(5 << 20, 'a'),
       "label text too long: 5242880 bytes (at most 1048576)", 0},
      {"thousands of lines",
       [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "line\n";
         return s;
       }(),
       "label too long: 410082 pixel rows (at most 32768)", 0},
      {"thousands of empty lines", std::string(100000, '\n'),
       "label too long: 8200082 pixel rows (at most 32768)", 0},
      {"longest text in one line", std::string(kMaxLabelTextBytes, 'x'), "", 15},
      {"tallest label",
       [] {
         std::string s = "x";
         // Starts at 1 because the first line is already there, giving 399 lines and no trailing
         // line feed.
         for (int i = 1; i < 399; ++i) s += "\nx";
         return s;
       }(),
       "", 399 * 82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = RenderText(c.text, "", "");
    if (c.error.empty()) {
      ASSERT_TRUE(img.has_value()) << img.error().text();
      EXPECT_EQ(img->height, c.height);
    } else {
      ASSERT_FALSE(img.has_value());
      EXPECT_EQ(img.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace printers
