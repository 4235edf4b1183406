#include "broker/connection.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <limits>

#include "support/eventually.h"
#include "support/temp_dir.h"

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

TEST(PresenceTest, OnlineCarriesIdentityVersionTimeAndHeartbeat) {
  Options o;
  o.company_slug = "acme";
  o.hub_id = "h<1>";
  o.heartbeat = std::chrono::seconds(45);
  const auto t = std::chrono::sys_days(std::chrono::year(2027) / 1 / 4) + std::chrono::hours(12);
  EXPECT_EQ(PresencePayload(o, true, t),
            R"({"status":"online","company_slug":"acme","hub_id":"h\u003c1\u003e","version":")" +
                std::string(HUB_VERSION_FOR_TEST) +
                R"(","published_at":"2027-01-04T12:00:00.000Z","heartbeat_s":45})");
  // The will: the broker sends it later, so it carries no time.
  EXPECT_EQ(PresencePayload(o, false, std::nullopt),
            R"({"status":"offline","company_slug":"acme","hub_id":"h\u003c1\u003e"})");
  EXPECT_EQ(PresencePayload(o, false, t),
            R"({"status":"offline","company_slug":"acme","hub_id":"h\u003c1\u003e",)"
            R"("published_at":"2027-01-04T12:00:00.000Z"})");
}

TEST(DisconnectReasonTest, NamesTheBrokersReason) {
  EXPECT_EQ(DisconnectReason(0x8E), "Session taken over (0x8E)");
  EXPECT_EQ(DisconnectReason(0x8B), "Server shutting down (0x8B)");
  EXPECT_TRUE(SessionTakenOver(0x8E));
  EXPECT_FALSE(SessionTakenOver(0x8B));
}

TEST(StatusTest, Json) {
  Status s{Status::kConnecting,
           "mqtts://b:8883",
           "connection refused: not authorised",
           "present",
           3600,
           "Session taken over (0x8E)"};
  EXPECT_EQ(base::json::Encode(s.ToJson()),
            R"({"state":"connecting","broker":"mqtts://b:8883",)"
            R"("last_error":"connection refused: not authorised","session":"present",)"
            R"j("session_expiry":3600,"last_disconnect":"Session taken over (0x8E)"})j");
  EXPECT_STREQ(StateName(Status::kOff), "off");
  EXPECT_STREQ(StateName(Status::kConnected), "connected");
}

// A broker that takes the TCP connection and then says nothing: the
// listener's backlog completes the handshake and nobody ever reads. The
// connect is given up with the stage that stalled named, and the hub moves
// on to the next broker of its list.
TEST(ConnectionTest, StalledConnectNamesItsStageAndMovesToTheNextBroker) {
  namespace asio = boost::asio;
  asio::io_context io;
  auto listener = [&io] {
    return asio::ip::tcp::acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  };
  asio::ip::tcp::acceptor first = listener(), second = listener();
  testsupport::TempDir dir;
  config::Store store(dir / "conf.json", [](const char*) { return std::string(); });
  hub::Hub hub("acme", "h1");
  struct {
    bool tls;
    const char* error;
  } cases[] = {
      {true, "TLS handshake did not finish in 1 s"},
      {false, "the broker did not answer the MQTT CONNECT in 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Options o;
    for (auto* a : {&first, &second}) {
      Endpoint e;
      e.tls = c.tls;
      e.host = "127.0.0.1";
      e.port = a->local_endpoint().port();
      o.endpoints.push_back(e);
    }
    o.topics = *MakeTopics("acme", "h1");
    o.client_id = o.topics.base;
    o.connect_wait = std::chrono::seconds(1);
    auto conn = Connection::Start(hub, store, o);
    ASSERT_TRUE(conn) << conn.error().text();
    Status st;
    ASSERT_TRUE(testsupport::Eventually([&] {
      st = (*conn)->GetStatus();
      return st.broker == o.endpoints[1].Display() && !st.last_error.empty();
    })) << st.last_error;
    EXPECT_EQ(st.state, Status::kConnecting);
    EXPECT_EQ(st.last_error, c.error);
  }
}

}  // namespace
}  // namespace broker
