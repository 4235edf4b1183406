/*
 * Runs text through both conversions and compares the UTF-16 in between as well as the UTF-8 that
 * comes back.
 */
#include "base/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(Utf16, RoundTripsAndReplacesInvalidUtf8) {
  struct Row {
    std::string in;
    std::u16string wide;
    // Equal to in for valid text; for bad bytes it holds EF BF BD, as the replacement is not
    // undone.
    std::string back;
  };
  // "che" is a literal of its own because its c is a hex digit and would be read as part of \xbc.
  const std::vector<Row> rows = {
      {"abc", u"abc", "abc"},
      {"K\xc3\xbc"
       "che",
       u"K\u00fcche",
       "K\xc3\xbc"
       "che"},
      {"\xf0\x9f\x8d\x95", u"\U0001F355", "\xf0\x9f\x8d\x95"},
      {"a\xffz", u"a\uFFFDz", "a\xef\xbf\xbdz"},
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xc0\xaf", u"\uFFFD\uFFFD", "\xef\xbf\xbd\xef\xbf\xbd"},                        // overlong
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(ToUtf16(row.in), row.wide);
    EXPECT_EQ(ToUtf8(ToUtf16(row.in)), row.back);
  }
  EXPECT_EQ(ToUtf8(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");  // lone surrogate
}

#ifdef _WIN32
TEST(Utf16, WideAndNarrowAreTheSameConversions) {
  EXPECT_EQ(Wide("K\xc3\xbc"
                 "che \xf0\x9f\x8d\x95"),
            L"K\u00fcche \U0001F355");
  EXPECT_EQ(Narrow(L"K\u00fcche \U0001F355"),
            "K\xc3\xbc"
            "che \xf0\x9f\x8d\x95");
}
#endif

}  // namespace
}  // namespace base
