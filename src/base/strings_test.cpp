/*
 * Checks line splitting, address parsing and number layout with tables of inputs and expected
 * results. Each test walks its rows under a SCOPED_TRACE, so a failure names the row it came from.
 * Address rows that parse are also joined and split again, which ties the two directions together.
 */
#include "base/strings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace base {
namespace {

using Lines = std::vector<std::string_view>;

TEST(SplitLines, SplitsAtLineFeedsOnly) {
  struct Row {
    const char* name;
    std::string in;
    Lines drop_empty;  // LastLine::kDropEmpty, the default
    Lines keep_empty;  // LastLine::kKeepEmpty
  };
  // The two expected columns differ just where the input is empty or ends in a feed: "a\nb" gives
  // the same lines either way, "a\n" gains an empty one.
  const std::vector<Row> rows = {
      {"empty", "", {}, {""}},
      {"one line, no feed", "a", {"a"}, {"a"}},
      {"one line with its feed", "a\n", {"a"}, {"a", ""}},
      {"no feed after the last line", "a\nb", {"a", "b"}, {"a", "b"}},
      {"empty lines inside are kept", "a\n\nb\n", {"a", "", "b"}, {"a", "", "b", ""}},
      {"only feeds", "\n\n", {"", ""}, {"", "", ""}},
      {"CR stays with its line", "a\r\nb\r\n", {"a\r", "b\r"}, {"a\r", "b\r", ""}},
      {"a lone CR ends nothing", "a\rb", {"a\rb"}, {"a\rb"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SplitLines(row.in), row.drop_empty);
    EXPECT_EQ(SplitLines(row.in, LastLine::kKeepEmpty), row.keep_empty);
  }
}

TEST(SplitHostPort, TakesAddressesApart) {
  struct Row {
    std::string in;
    std::string host;  // or the error's text after "address IN: "
    int port;          // -1: an error
  };
  // The row with a NUL passes its length, 8, because a std::string built from the bare literal
  // would stop at the NUL.
  const std::vector<Row> rows = {
      {"127.0.0.1:9100", "127.0.0.1", 9100},
      {"printer.local:0", "printer.local", 0},
      {":8080", "", 8080},
      {"[::1]:9100", "::1", 9100},
      {"[fe80::1%eth0]:65535", "fe80::1%eth0", 65535},
      {"[]:80", "", 80},
      {"host:00080", "host", 80},
      {"127.0.0.1", "missing port in address", -1},
      {"", "missing port in address", -1},
      {"::1", "too many colons in address", -1},
      {"::1:9100", "too many colons in address", -1},
      {"[::1:9100", "missing ']' in address", -1},
      {"[::1]9100", "missing ']' in address", -1},
      {"a]b:80", "unexpected bracket in address", -1},
      {"[a[b]:80", "unexpected bracket in address", -1},
      {"host:", "invalid port", -1},
      {"host:65536", "invalid port", -1},
      {"host:99999999999999999999", "invalid port", -1},
      {"host:-1", "invalid port", -1},
      {"host:+80", "invalid port", -1},
      {"host:80 ", "invalid port", -1},
      {"host:http", "invalid port", -1},
      {std::string("ho\0st:80", 8), "invalid host", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    const Result<HostPort> got = SplitHostPort(row.in);
    if (row.port < 0) {
      // ASSERT leaves the test at once, so error() is read only from a failed result, as the value
      // below is read only from a good one.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "address " + row.in + ": " + row.host);
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->host, row.host);
      EXPECT_EQ(got->port, row.port);
      // And back together: what JoinHostPort writes splits the same.
      const Result<HostPort> again = SplitHostPort(JoinHostPort(got->host, got->port));
      ASSERT_TRUE(again) << again.error().text();
      // Compared with the parsed host, not the input text: "[]:80" is joined again as ":80" and
      // "host:00080" as "host:80", yet both split to the same parts.
      EXPECT_EQ(again->host, row.host);
      EXPECT_EQ(again->port, row.port);
    }
  }
}

TEST(FormatShortest, FewestDigitsInEitherLayout) {
  // The bounds are exponents of the first digit, both inclusive: 1e-6 stays plain as "0.000001",
  // 1e-7 becomes "1e-7" with no zero padding.
  constexpr ShortestForm kJson{-6, 20, 1};  // plain from 1e-6 up to below 1e21
  // 123456 has exponent 5 and stays plain; 1e6 has 6 and becomes "1e+06", padded to two digits.
  // Three-digit exponents such as 1e+100 are not cut.
  constexpr ShortestForm kLog{-4, 5, 2};    // plain from 1e-4 up to below 1e6
  struct Row {
    double in;
    std::string json;
    std::string log;
  };
  // The rows sit on both sides of each layout's limits and reach the ends of the double range,
  // from the smallest subnormal, 5e-324, to max(). Zero and negative zero compare equal as
  // doubles, so only the text can tell them apart.
  const std::vector<Row> rows = {
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
      {9100, "9100", "9100"},
      {9100.5, "9100.5", "9100.5"},
      {-2.5, "-2.5", "-2.5"},
      {0.1, "0.1", "0.1"},
      {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
      {123456, "123456", "123456"},
      {1e6, "1000000", "1e+06"},
      {1234567, "1234567", "1.234567e+06"},
      {0.0001, "0.0001", "0.0001"},
      {1.5e-5, "0.000015", "1.5e-05"},
      {0.000001, "0.000001", "1e-06"},
      {1e-7, "1e-7", "1e-07"},
      {123456789012345680000.0, "123456789012345680000", "1.2345678901234568e+20"},
      {1e21, "1e+21", "1e+21"},
      {-1.5e21, "-1.5e+21", "-1.5e+21"},
      {1e100, "1e+100", "1e+100"},
      {5e-324, "5e-324", "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e+308"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(FormatShortest(row.in, kJson), row.json);
    EXPECT_EQ(FormatShortest(row.in, kLog), row.log);
  }
}

}  // namespace
}  // namespace base
