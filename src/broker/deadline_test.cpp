#include "broker/deadline.h"

#include <gtest/gtest.h>

namespace broker {
namespace {
using namespace std::chrono;

// 2027-01-04T12:00:00Z
constexpr sys_seconds kNoon = sys_days(year(2027) / January / 4) + hours(12);

TEST(RFC3339Test, ReadsOffsetsAndFractionsAndRefusesTheRest) {
  struct {
    const char* text;
    std::optional<milliseconds> after_noon;  // nullopt: refused
  } cases[] = {
      {"2027-01-04T12:00:00Z", milliseconds(0)},
      {"2027-01-04t12:00:00z", milliseconds(0)},
      {"2027-01-04 12:00:00Z", milliseconds(0)},
      {"2027-01-04T12:00:00.25Z", milliseconds(250)},
      {"2027-01-04T12:00:00.123456789Z", milliseconds(123)},
      {"2027-01-04T13:30:00+01:30", milliseconds(0)},
      {"2027-01-04T07:00:00-05:00", milliseconds(0)},
      {"2027-01-05T00:00:00+12:00", milliseconds(0)},
      {"2027-01-04T12:00:00", std::nullopt},  // no offset: whose time?
      {"2027-01-04T12:00Z", std::nullopt},
      {"2027-02-29T12:00:00Z", std::nullopt},
      {"2027-01-04T24:00:00Z", std::nullopt},
      {"2027-01-04T12:00:60Z", std::nullopt},
      {"2027-01-04T12:00:00.Z", std::nullopt},
      {"2027-01-04T12:00:00+0100", std::nullopt},
      {"2027-01-04T12:00:00Z ", std::nullopt},
      {"1799999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseRFC3339(c.text);
    if (!c.after_noon) {
      ASSERT_FALSE(t);
      EXPECT_NE(t.error().text().find("not an RFC 3339 time"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(floor<milliseconds>(*t), kNoon + *c.after_noon);
  }
}

TEST(RFC3339Test, FormatsUtcWithMillisecondsAndReadsItBack) {
  const WallClock::time_point t = kNoon + milliseconds(7);
  EXPECT_EQ(FormatUTC(t), "2027-01-04T12:00:00.007Z");
  EXPECT_EQ(FormatUTC(sys_days(year(1999) / December / 31) + hours(23) + minutes(59)),
            "1999-12-31T23:59:00.000Z");
  EXPECT_EQ(*ParseRFC3339(FormatUTC(t)), t);
}

TEST(ReadDeadlineTest, TheEarlierOfTheTwoAndErrorsNamingTheProperty) {
  const std::string noon_ms =
      std::to_string(duration_cast<milliseconds>(kNoon.time_since_epoch()).count());
  EXPECT_EQ(*ReadDeadline(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(**ReadDeadline(std::nullopt, noon_ms), kNoon);
  EXPECT_EQ(**ReadDeadline("2027-01-04T12:00:01Z", noon_ms), kNoon);
  EXPECT_EQ(**ReadDeadline("2027-01-04T11:59:59Z", noon_ms), kNoon - seconds(1));
  // Beyond what the clock holds: never reached, never wrapped into the past.
  EXPECT_EQ(**ReadDeadline("2999-01-01T00:00:00Z", std::nullopt), WallClock::time_point::max());
  EXPECT_EQ(**ReadDeadline(std::nullopt, "253402300799999"), WallClock::time_point::max());

  struct {
    std::optional<std::string> expires_at, deadline_ms;
    const char* error;
  } bad[] = {
      {"tomorrow", std::nullopt, "user property expires_at: not an RFC 3339 time"},
      {std::nullopt, "12.5", "user property deadline_ms must be a Unix time in milliseconds"},
      {std::nullopt, "-1", "user property deadline_ms"},
      {std::nullopt, "", "user property deadline_ms"},
      {std::nullopt, "99999999999999999999", "user property deadline_ms"},
      {"2027-01-04T12:00:00Z", "x", "user property deadline_ms"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.expires_at.value_or("-") + " " + c.deadline_ms.value_or("-"));
    auto d = ReadDeadline(c.expires_at, c.deadline_ms);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().text().starts_with(c.error)) << d.error().text();
  }
}

}  // namespace
}  // namespace broker
