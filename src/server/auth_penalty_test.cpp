#include "server/auth_penalty.h"

#include <gtest/gtest.h>

namespace server {
namespace {

using std::chrono::milliseconds;

// The delays of one address's failures in a window: none for the free
// ones, then doubling up to the cap; the count told with each.
TEST(AuthPenaltyTest, DelaysGrowPastTheFreeFailuresUpToTheCap) {
  AuthPenalty p({.free = 3,
                 .window = milliseconds(60000),
                 .first = milliseconds(100),
                 .most = milliseconds(350)});
  const auto t0 = AuthPenalty::Clock::now();
  const int want[] = {0, 0, 0, 100, 200, 350, 350};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const auto v = p.Failed("10.0.0.1", t0 + milliseconds(i));
    EXPECT_EQ(v.delay.count(), want[i]);
    EXPECT_EQ(v.failures, i + 1);
  }
  // Another address has its own count; a window later the first starts over.
  EXPECT_EQ(p.Failed("10.0.0.2", t0).delay.count(), 0);
  const auto later = p.Failed("10.0.0.1", t0 + milliseconds(60000));
  EXPECT_EQ(later.delay.count(), 0);
  EXPECT_EQ(later.failures, 1);
}

}  // namespace
}  // namespace server
