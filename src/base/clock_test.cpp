/*
 * Checks one fixed instant's text and year under several time zones.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include "support/time_zone.h"

namespace base {
namespace {

using testsupport::ZoneScope;

TEST(ClockTest, RFC3339WithLocalOffset) {
  // 2026-12-16 14:03:07 UTC
  auto t = std::chrono::system_clock::from_time_t(1797429787);
  // POSIX zone strings count offsets west of UTC as positive, so CET-1 lies one hour east.
  struct {
    const char* zone;
    const char* want;
  } cases[] = {
      {"UTC0", "2026-12-16T14:03:07Z"},
      {"CET-1", "2026-12-16T15:03:07+01:00"},
      {"EST5", "2026-12-16T09:03:07-05:00"},
      {"IST-5:30", "2026-12-16T19:33:07+05:30"},
  };
  for (const auto& c : cases) {
    ZoneScope z(c.zone);
    EXPECT_EQ(RFC3339(t), c.want) << c.zone;
    // tm_year counts from 1900, so 126 is 2026.
    EXPECT_EQ(LocalTime(t).tm_year, 126) << c.zone;
  }
}

}  // namespace
}  // namespace base
