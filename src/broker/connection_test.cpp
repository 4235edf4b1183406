#include "broker/connection.h"

#include <gtest/gtest.h>

#include <limits>

namespace broker {
namespace {
using std::chrono::milliseconds;

TEST(BackoffTest, DoublesWithinItsUpperHalfFromOneToTwoSecondsUpToAMinute) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct {
    int attempt;
    long long low, high;  // milliseconds
  } cases[] = {
      {0, 1000, 2000},   {1, 2000, 4000},   {2, 4000, 8000},      {4, 16000, 32000},
      {5, 30000, 60000}, {6, 30000, 60000}, {1000, 30000, 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempt);
    long long lo = kMax, hi = 0;
    for (std::uint32_t r : {0u, 1u, 499u, 12345u, 1u << 31, kMax - 1, kMax}) {
      const long long d = Backoff(c.attempt, r).count();
      EXPECT_GE(d, c.low);
      EXPECT_LE(d, c.high);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    // The random part spreads a fleet over the range, not onto one point.
    EXPECT_LT(lo, hi);
  }
}

TEST(PresenceTest, OnlineCarriesIdentityAndVersionOfflineTheIdentity) {
  Options o;
  o.company_slug = "acme";
  o.hub_id = "h<1>";
  EXPECT_EQ(PresencePayload(o, true),
            R"({"status":"online","company_slug":"acme","hub_id":"h\u003c1\u003e","version":")" +
                std::string(HUB_VERSION_FOR_TEST) + R"("})");
  EXPECT_EQ(PresencePayload(o, false),
            R"({"status":"offline","company_slug":"acme","hub_id":"h\u003c1\u003e"})");
}

TEST(StatusTest, Json) {
  Status s{Status::kConnecting, "mqtts://b:8883", "connection refused: not authorised"};
  EXPECT_EQ(base::json::Encode(s.ToJson()),
            R"({"state":"connecting","broker":"mqtts://b:8883",)"
            R"("last_error":"connection refused: not authorised"})");
  EXPECT_STREQ(StateName(Status::kOff), "off");
  EXPECT_STREQ(StateName(Status::kConnected), "connected");
}

}  // namespace
}  // namespace broker
