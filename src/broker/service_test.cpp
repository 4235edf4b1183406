#include "broker/service.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace broker {
namespace {

TEST(MakeOptionsTest, FromSettingsAndIdentity) {
  config::BrokerSettings s;
  auto none = MakeOptions(s, "acme", "h1");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  s = {"mqtts://b", "acme/h1", "pw", "/ca.pem", "", "", false, 0};
  auto o = MakeOptions(s, "acme", "h1");
  ASSERT_TRUE(o && *o);
  ASSERT_EQ((*o)->endpoints.size(), 1u);
  EXPECT_EQ((*o)->endpoints[0].Display(), "mqtts://b:8883");
  EXPECT_EQ((*o)->client_id, "varend/acme/h1");
  EXPECT_EQ((*o)->topics.Commands(), "varend/acme/h1/commands/+");
  EXPECT_EQ((*o)->session_expiry, kDefaultSessionExpiry);
  EXPECT_EQ((*o)->password, "pw");

  s.SessionExpiry = 120;
  EXPECT_EQ((*MakeOptions(s, "acme", "h1"))->session_expiry, std::chrono::seconds(120));
  s.SessionExpiry = std::int64_t{1} << 40;
  EXPECT_EQ((*MakeOptions(s, "acme", "h1"))->session_expiry, std::chrono::seconds(0xFFFFFFFE));

  EXPECT_EQ((*o)->heartbeat, kDefaultHeartbeat);
  EXPECT_EQ((*o)->will_delay, kDefaultWillDelay);

  // One setting for the whole fleet: the user from a template, several
  // nodes, the presence timings.
  s.URL = "mqtts://n1,mqtts://n2:8884";
  s.User = "{hub_id}@{slug}";
  s.Heartbeat = 20;
  s.WillDelay = 0;
  auto fleet = MakeOptions(s, "acme", "till-3");
  ASSERT_TRUE(fleet && *fleet) << fleet.error().text();
  EXPECT_EQ((*fleet)->user, "till-3@acme");
  ASSERT_EQ((*fleet)->endpoints.size(), 2u);
  EXPECT_EQ((*fleet)->endpoints[1].Display(), "mqtts://n2:8884");
  EXPECT_EQ((*fleet)->heartbeat, std::chrono::seconds(20));
  EXPECT_EQ((*fleet)->will_delay, std::chrono::seconds(0));
  s.User = "{company}";
  EXPECT_FALSE(MakeOptions(s, "acme", "till-3"));
  s.User = "acme/h1";

  EXPECT_FALSE(MakeOptions(s, "acme", "h/1"));
  s.URL = "mqtt://broker.example";
  EXPECT_FALSE(MakeOptions(s, "acme", "h1"));
}

TEST(ServiceTest, StatusOffWithoutAUrlAndWithTheFaultOfABadOne) {
  testsupport::TempDir dir;
  std::map<std::string, std::string> env{{"COMPANY_SLUG", "acme"},
                                         {"HUB_ID", "h1"},
                                         {"HUB_BROKER_PASSWORD", "s3cret"}};
  config::Store store(dir / "conf.json", [&env](const char* n) {
    auto it = env.find(n);
    return it == env.end() ? std::string() : it->second;
  });
  hub::Hub hub("acme", "h1");
  Service service(hub, store);
  RegisterCommands(hub, service);
  service.Restart();
  EXPECT_EQ(base::json::Encode(*hub.Process("broker_status", {}, "").result),
            R"({"state":"off","broker":"","last_error":"","session":"",)"
            R"("session_expiry":0,"last_disconnect":""})");

  env["HUB_BROKER_URL"] = "mqtt://broker.example";
  service.Restart();
  Status st = service.GetStatus();
  EXPECT_EQ(st.state, Status::kOff);
  EXPECT_NE(st.last_error.find("unencrypted"), std::string::npos);
  EXPECT_EQ(base::json::Encode(*hub.Process("broker_status", {}, "").result).find("s3cret"),
            std::string::npos);
}

}  // namespace
}  // namespace broker
