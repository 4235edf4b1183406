#include "broker/endpoint.h"

#include <gtest/gtest.h>

namespace broker {
namespace {

TEST(ParseURLTest, Table) {
  struct {
    const char* url;
    bool insecure;
    const char* display;  // nullptr: refused
    bool warn;
  } cases[] = {
      {"mqtts://broker.example:8883", false, "mqtts://broker.example:8883", false},
      {"mqtts://broker.example", false, "mqtts://broker.example:8883", false},
      {"mqtts://broker.example:9000/", false, "mqtts://broker.example:9000", false},
      {"mqtts://[::1]:8884", false, "mqtts://[::1]:8884", false},
      {"mqtt://127.0.0.1", false, "mqtt://127.0.0.1:1883", false},
      {"mqtt://127.9.0.3:1884", false, "mqtt://127.9.0.3:1884", false},
      {"mqtt://localhost:1883", false, "mqtt://localhost:1883", false},
      {"mqtt://[::1]", false, "mqtt://[::1]:1883", false},
      // Plain to anything else only when told, and then with a warning.
      {"mqtt://broker.example", false, nullptr, false},
      {"mqtt://127.0.0.1.example", false, nullptr, false},
      {"mqtt://127.0.0", false, nullptr, false},
      {"mqtt://broker.example", true, "mqtt://broker.example:1883", true},
      {"http://broker.example", false, nullptr, false},
      {"MQTTS://broker.example", false, nullptr, false},
      {"broker.example:8883", false, nullptr, false},
      {"mqtts://", false, nullptr, false},
      {"mqtts://:8883", false, nullptr, false},
      {"mqtts://b:0", false, nullptr, false},
      {"mqtts://b:65536", false, nullptr, false},
      {"mqtts://b:", false, nullptr, false},
      {"mqtts://b:88x", false, nullptr, false},
      {"mqtts://user:secret@b", false, nullptr, false},
      {"mqtts://b/path", false, nullptr, false},
      {"mqtts://[::1", false, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto e = ParseURL(c.url, c.insecure);
    if (!c.display) {
      ASSERT_FALSE(e);
      // A URL may carry a password: the error never repeats it.
      EXPECT_EQ(e.error().text().find("secret"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ(e->Display(), c.display);
    EXPECT_EQ(e->insecure, c.warn);
  }
}

TEST(TopicsTest, CommandsComeFromTheLastLevelOfTheHubsOwnTopics) {
  auto t = MakeTopics("acme", "h1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Commands(), "varend/acme/h1/commands/+");
  EXPECT_EQ(t->Status(), "varend/acme/h1/status");
  EXPECT_EQ(t->CommandOf("varend/acme/h1/commands/ping"), "ping");
  EXPECT_EQ(t->CommandOf("varend/acme/h1/commands/"), std::nullopt);
  EXPECT_EQ(t->CommandOf("varend/acme/h1/commands/a/b"), std::nullopt);
  EXPECT_EQ(t->CommandOf("varend/acme/h2/commands/ping"), std::nullopt);
  EXPECT_EQ(t->CommandOf("varend/acme/h1/status"), std::nullopt);

  for (auto [slug, id] :
       {std::pair{"", "h1"}, {"acme", ""}, {"ac/me", "h1"}, {"acme", "h+"}, {"acme", "#"}}) {
    SCOPED_TRACE(std::string(slug) + "|" + id);
    EXPECT_FALSE(MakeTopics(slug, id));
  }
}

TEST(ParseURLsTest, ListsTheNodesInOrderAndNamesTheEntryAtFault) {
  auto nodes = ParseURLs(" mqtts://n1:8883, mqtts://n2 ,mqtts://[::1]:8885", false);
  ASSERT_TRUE(nodes) << nodes.error().text();
  std::vector<std::string> shown;
  for (const auto& e : *nodes) shown.push_back(e.Display());
  EXPECT_EQ(shown,
            (std::vector<std::string>{"mqtts://n1:8883", "mqtts://n2:8883", "mqtts://[::1]:8885"}));
  // One URL reads as ParseURL reads it, errors included.
  ASSERT_TRUE(ParseURLs("mqtt://127.0.0.1", false));
  EXPECT_EQ(ParseURLs("mqtts://b:0", false).error().text(),
            ParseURL("mqtts://b:0", false).error().text());

  struct {
    const char* list;
    const char* error;  // the start of the error
  } refused[] = {
      {"", "broker URL is empty"},
      {"mqtts://n1,", "broker URL 2 of 2 is empty"},
      {"mqtts://n1,,mqtts://n3", "broker URL 2 of 3 is empty"},
      {"mqtts://n1,mqtts://user:secret@n2", "broker URL 2 of 2: broker URL takes a host"},
      {"mqtts://n1,mqtt://127.0.0.1", "broker URL 2 of 2 mixes mqtt:// with mqtts://"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.list);
    auto r = ParseURLs(c.list, false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    EXPECT_EQ(r.error().text().find("secret"), std::string::npos);
  }
}

TEST(ExpandUserTest, FillsSlugAndHubIdAndRefusesOtherPlaceholders) {
  struct {
    const char* tmpl;
    const char* user;  // nullptr: refused
  } cases[] = {
      {"{slug}/{hub_id}", "acme/till-3"},  // Mosquitto
      {"{hub_id}@{slug}", "till-3@acme"},  // ejabberd
      {"fixed-user", "fixed-user"},         {"", ""},
      {"{hub_id}{hub_id}", "till-3till-3"}, {"{slug", nullptr},
      {"{company}/{hub_id}", nullptr},      {"a{", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    auto u = ExpandUser(c.tmpl, "acme", "till-3");
    if (c.user == nullptr) {
      ASSERT_FALSE(u);
      EXPECT_NE(u.error().text().find("use {slug} and {hub_id}"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(u) << u.error().text();
    EXPECT_EQ(*u, c.user);
  }
}

}  // namespace
}  // namespace broker
