#include "gui/textfit.h"

#include <gtest/gtest.h>

namespace gui {
namespace {

// Ten units per character; "…" (three bytes) counts as one character.
float Measure(std::string_view s) {
  float w = 0;
  for (char c : s) {
    // UTF-8 continuation bytes have the form 10xxxxxx and add no width, so the five bytes of
    // "Café" measure 40.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) w += 10;
  }
  return w;
}

TEST(Ellipsize, CutsWholeCharactersBeforeTheEllipsis) {
  struct Case {
    const char* name;
    std::string text;
    float width;
    std::string want;
  };
  // "Front Desk" at 70 has room for "Front " plus the ellipsis, exactly 70; the space is then
  // dropped, leaving 60.
  const Case cases[] = {
      {"fits", "Kitchen", 70, "Kitchen"},
      {"empty", "", 0, ""},
      {"one too long", "Kitchen", 69, "Kitch\u2026"},
      {"much too long", std::string(60, 'P'), 100, std::string(9, 'P') + "\u2026"},
      {"trailing spaces go", "Front Desk", 70, "Front\u2026"},
      {"a multi-byte character stays whole", "Caf\u00e9 Bar", 50, "Caf\u00e9\u2026"},
      {"only the ellipsis", "Kitchen", 15, "\u2026"},
      {"not even that", "Kitchen", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = Ellipsize(c.text, c.width, Measure);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(Measure(got), c.width);
  }
}

TEST(WrapAtSpaces, BreaksOnlyBetweenWords) {
  using Rows = std::vector<std::string_view>;
  struct Case {
    const char* name;
    std::string text;
    float width;
    Rows want;
  };
  const Case cases[] = {
      {"fits", "a bc", 40, {"a bc"}},
      {"empty", "", 50, {""}},
      {"an address stays whole", "peer=127.0.0.1:38310 ok", 220, {"peer=127.0.0.1:38310", "ok"}},
      {"the spaces at a break go", "ab   cd", 20, {"ab", "cd"}},
      {"a word wider than the row is cut between characters", "abcdef g", 30, {"abc", "def", "g"}},
      {"multi-byte characters stay whole", "\u00e9\u00e9\u00e9", 20, {"\u00e9\u00e9", "\u00e9"}},
      {"narrower than a character: one a row", "ab", 5, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WrapAtSpaces(c.text, c.width, Measure), c.want);
  }
}

}  // namespace
}  // namespace gui
