/*
 * Checks the decoder and the continuation byte test against tables of single cases, many of them
 * at the edges of the valid ranges.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

// Only the front of each input is decoded: "az" gives 'a' with size 1, and the z is left for the
// caller's next step.
TEST(Utf8, DecodesTheFrontAndReplacesEachBadByte) {
  struct Row {
    const char* name;
    std::string in;
    char32_t cp;
    std::size_t size;
    bool valid;
  };
  // The edges come in pairs: ED 9F BF is the last code point before the surrogates and ED A0 80
  // the first surrogate; F4 8F BF BF is U+10FFFF and F4 90 80 80 lies just above it. In C3 C3 BC
  // only the first byte is bad, so size 1 leaves the valid pair C3 BC whole.
  const std::vector<Row> rows = {
      {"ASCII", "az", U'a', 1, true},
      {"NUL", std::string(1, '\0'), 0, 1, true},
      {"two bytes, lowest", "\xc2\x80", 0x80, 2, true},
      {"two bytes",
       "\xc3\xbc"
       "x",
       0xFC, 2, true},
      {"three bytes, lowest", "\xe0\xa0\x80", 0x800, 3, true},
      {"last before the surrogates", "\xed\x9f\xbf", 0xD7FF, 3, true},
      {"first after the surrogates", "\xee\x80\x80", 0xE000, 3, true},
      {"U+FFFD itself", "\xef\xbf\xbd", 0xFFFD, 3, true},
      {"four bytes", "\xf0\x9f\x8d\x95", 0x1F355, 4, true},
      {"highest", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"empty", "", 0xFFFD, 0, false},
      {"stray continuation byte", "\x80", 0xFFFD, 1, false},
      {"FF", "\xff", 0xFFFD, 1, false},
      {"overlong two bytes (C0)", "\xc0\xaf", 0xFFFD, 1, false},
      {"overlong two bytes (C1)", "\xc1\xbf", 0xFFFD, 1, false},
      {"overlong three bytes", "\xe0\x9f\xbf", 0xFFFD, 1, false},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", 0xFFFD, 1, false},
      {"surrogate", "\xed\xa0\x80", 0xFFFD, 1, false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 0xFFFD, 1, false},
      {"F5 never starts a sequence", "\xf5\x80\x80\x80", 0xFFFD, 1, false},
      {"cut short by the end", "\xe2\x82", 0xFFFD, 1, false},
      {"four bytes cut short", "\xf0\x9f\x8d", 0xFFFD, 1, false},
      {"cut short by ASCII",
       "\xe2\x82"
       "A",
       0xFFFD, 1, false},
      {"cut short by a lead byte", "\xc3\xc3\xbc", 0xFFFD, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Utf8Rune r = DecodeUtf8(row.in);
    EXPECT_EQ(r.cp, row.cp);
    EXPECT_EQ(r.size, row.size);
    // The flag alone tells a real U+FFFD from a replacement when cp is the same.
    EXPECT_EQ(r.valid, row.valid);
  }
}

TEST(Utf8, ContinuationBytesAreTheOnesFrom80ToBF) {
  const struct {
    char c;
    bool continuation;
  } rows[] = {
      {'a', false},    {'\x7f', false}, {'\x80', true},  {'\xbf', true},
      {'\xc0', false}, {'\xe2', false}, {'\xf4', false}, {'\xff', false},
  };
  for (const auto& row : rows) {
    // Through unsigned char the trace shows 128 for 80, even where char is signed.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(row.c)));
    EXPECT_EQ(IsUtf8Continuation(row.c), row.continuation);
  }
}

}  // namespace
}  // namespace base
