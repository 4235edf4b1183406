// End-to-end: the real `hub` binary against a real three-node ejabberd
// cluster (fixtures/ejabberd.sh), a company's broker with no single point
// of failure. The hub is given every node's URL; the web service talks to
// another node than the hub's. The cluster starts once for the program
// (ctest runs it as one test), and the test that kills a node comes last.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "base/base64.h"
#include "base/json.h"
#include "support/ejabberd_cluster.h"
#include "support/eventually.h"
#include "support/fake_printer.h"
#include "support/fleet_service.h"
#include "support/headless_hub.h"
#include "support/hub_process.h"
#include "support/mqtt_client.h"
#include "support/temp_dir.h"

namespace {
using ::testing::HasSubstr;
using testsupport::CountLines;
using testsupport::EjabberdCluster;
using testsupport::FleetTopic;
using testsupport::IsStatus;
using testsupport::MqttClient;
using testsupport::MqttMessage;
using testsupport::Publication;
using testsupport::TempDir;
using Cluster = EjabberdCluster;

// One hub process with its own home.
struct Hub {
  TempDir home;
  std::uint16_t http_port = 0;
  std::unique_ptr<testsupport::HubProcess> process;

  base::json::Object BrokerStatus() const {
    auto r = testsupport::CallCommand(http_port, "tok", "broker_status", {});
    if (!r || !r->output.is_object()) return {};
    return r->output.as_object();
  }
  std::string Log() const { return process->Stderr(); }
};

class ClusterE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    cluster_ = new EjabberdCluster;
    auto st = cluster_->Start(dir_->path() / "cluster");
    ASSERT_TRUE(st) << st.error().text();
  }
  static void TearDownTestSuite() {
    delete cluster_;
    delete dir_;
  }
  void SetUp() override { ASSERT_NE(cluster_, nullptr); }

  static EjabberdCluster& cluster() { return *cluster_; }

  // Starts hub ID `hub` of company acme with the nodes' URLs in the order
  // given, its user from the template ejabberd wants ("h1@acme"), and
  // members in its settings.
  static void StartHub(Hub& h, const std::string& hub, std::vector<int> nodes,
                       const std::string& members = "") {
    std::string urls;
    for (int n : nodes) urls += (urls.empty() ? "" : ",") + cluster().url(n);
    std::map<std::string, std::string> env{{"HUB_BROKER_URL", urls},
                                           {"HUB_BROKER_USER", "{hub_id}@{slug}"},
                                           {"HUB_BROKER_PASSWORD", Cluster::Password(hub)},
                                           {"HUB_BROKER_CA", cluster().ca()},
                                           {"HUB_ID", hub}};
    h.process = testsupport::StartHeadlessHub(HUB_BINARY, h.home.path(), members, std::move(env),
                                              &h.http_port);
    ASSERT_TRUE(h.process->WaitListening(h.http_port)) << h.Log();
  }

  // The web service on node n: subscribed to its hubs' answers and status.
  static std::unique_ptr<MqttClient> Service(int n) {
    auto c = std::make_unique<MqttClient>();
    auto st = c->Connect(cluster().port(n), cluster().ca(), Cluster::User("service"),
                         Cluster::Password("service"));
    EXPECT_TRUE(st) << st.error().text();
    EXPECT_TRUE(c->Subscribe("varend/acme/+/replies/#"));
    EXPECT_TRUE(c->Subscribe("varend/acme/+/status"));
    return c;
  }

  std::optional<MqttMessage> Ask(MqttClient& svc, const std::string& hub,
                                 const std::string& command, const std::string& body,
                                 std::vector<std::pair<std::string, std::string>> user = {},
                                 std::chrono::seconds guard = std::chrono::seconds(30)) {
    Publication p{body, "Bearer tok"};
    p.user = std::move(user);
    return testsupport::AskHub(svc, hub, command, p, "c-" + std::to_string(++asked_), guard);
  }

  int asked_ = 0;

 private:
  static TempDir* dir_;
  static EjabberdCluster* cluster_;
};
TempDir* ClusterE2E::dir_ = nullptr;
EjabberdCluster* ClusterE2E::cluster_ = nullptr;

std::string OutputOf(const MqttMessage& m) {
  auto doc = base::json::Parse(m.payload);
  if (!doc || !doc->is_object()) return m.payload;
  const auto& o = doc->as_object();
  auto it = o.find("error");
  if (it != o.end() && it->second.is_string() && !it->second.as_string().empty())
    return "error: " + it->second.as_string();
  it = o.find("output");
  return it == o.end() ? m.payload : base::json::Encode(it->second);
}

// Two hub processes with one identity (a copied installation): the broker
// lets one hold the session; the other, told another connection took it,
// waits the longest back-off instead of taking it back at once, so the
// status does not flap. The observation window is shorter than that
// back-off and longer than the flapping period the hub had without it
// (about 3 s); it is not used to wait for anything. It comes first: run
// after other hubs' sessions had come and gone, ejabberd 23.01 ended both
// connections at the takeover and published the will at once (three runs
// of three), which no client can prevent.
TEST_F(ClusterE2E, TwoHubsWithOneIdentityDoNotFlap) {
  auto svc = Service(1);
  Hub first, second;
  StartHub(first, "h2", {2, 3, 1});
  ASSERT_TRUE(testsupport::NextStatus(*svc, "h2", "online")) << first.Log();
  StartHub(second, "h2", {3, 1, 2});
  const std::string kTaken = "ERROR Another connection took this hub's broker session";
  ASSERT_TRUE(testsupport::Eventually([&] {
    return CountLines(first.Log() + second.Log(), kTaken) > 0;
  })) << first.Log()
      << second.Log();
  std::this_thread::sleep_for(std::chrono::seconds(12));  // the window, see above
  int online = 0, offline = 0;
  for (const auto& m : svc->TakeAll()) {
    online += IsStatus(m, "h2", "online") ? 1 : 0;
    offline += IsStatus(m, "h2", "offline") ? 1 : 0;
  }
  // At most the newcomer's own online, published as it connected.
  EXPECT_EQ(offline, 0);
  EXPECT_LE(online, 1);
  // Each that lost the session said so once and says why. (ejabberd 23.01
  // at times ends the newcomer's connection too as it hands the session
  // over between nodes: then both wait.)
  for (Hub* h : {&first, &second}) {
    if (CountLines(h->Log(), kTaken) == 0) continue;
    EXPECT_EQ(CountLines(h->Log(), kTaken), 1);
    EXPECT_EQ(h->BrokerStatus()["last_disconnect"], base::json::Value("Session taken over (0x8E)"));
  }
  if (HasFailure()) ADD_FAILURE() << "first:\n" << first.Log() << "second:\n" << second.Log();
}

// Commands from a service on node 2 reach a hub on node 1; a command past
// the service's deadline is answered expired and never runs, whatever the
// broker delivered.
TEST_F(ClusterE2E, CommandsCrossNodesAndNoneRunsPastItsDeadline) {
  auto svc = Service(2);
  Hub hub;
  StartHub(hub, "h3", {1, 2, 3});
  ASSERT_TRUE(testsupport::NextStatus(*svc, "h3", "online")) << hub.Log();

  auto who = Ask(*svc, "h3", "whodis", "{}");
  ASSERT_TRUE(who) << hub.Log();
  EXPECT_EQ(OutputOf(*who), R"("h3")");

  const auto now = std::chrono::system_clock::now();
  const std::string past_ms = std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() - 1000);
  for (auto property : {std::pair<std::string, std::string>{"expires_at", "2020-01-01T00:00:00Z"},
                        {"deadline_ms", past_ms}}) {
    SCOPED_TRACE(property.first);
    auto late = Ask(*svc, "h3", "list_socket_printers", "{}", {property});
    ASSERT_TRUE(late) << hub.Log();
    EXPECT_THAT(OutputOf(*late), HasSubstr("error: command expired: its deadline"));
  }
  // In time: runs.
  auto in_time =
      Ask(*svc, "h3", "list_socket_printers", "{}", {{"expires_at", "2999-01-01T00:00:00Z"}});
  ASSERT_TRUE(in_time);
  EXPECT_THAT(OutputOf(*in_time), ::testing::Not(HasSubstr("error")));
  EXPECT_EQ(CountLines(hub.Log(), "Command received cmd=list_socket_printers"), 1);
  EXPECT_EQ(CountLines(hub.Log(), "WARN Broker command past its deadline"), 2);

  auto st = hub.BrokerStatus();
  EXPECT_EQ(st["state"], base::json::Value("connected"));
  EXPECT_EQ(st["broker"], base::json::Value(cluster().url(1)));
  EXPECT_TRUE(st["session"] == base::json::Value("new") ||
              st["session"] == base::json::Value("present"))
      << base::json::Encode(st);
}

// The hub's node dies (kill -9: no will, no goodbye). The hub moves to the
// next node and answers again within 10 s, publishes its status there, and
// a keyed print that was under way when the node died, retried by the
// service, prints once.
TEST_F(ClusterE2E, KilledNodeTheHubMovesOnAndAKeyedRetryPrintsOnce) {
  testsupport::FakePrinter printer;
  printer.Pause();
  auto svc = Service(2);
  Hub hub;
  StartHub(hub, "h1", {1, 2, 3},
           R"("socket_printers":{"till":{"ip":"127.0.0.1","port":)" +
               std::to_string(printer.port()) + "}}");
  ASSERT_TRUE(testsupport::NextStatus(*svc, "h1", "online")) << hub.Log();
  ASSERT_EQ(hub.BrokerStatus()["broker"], base::json::Value(cluster().url(1)));

  const std::string body = R"({"params":{"printer":"till","job_key":"order-42","content":")" +
                           base::base64::Encode("receipt 42\n") + R"("}})";
  Publication print{body, "Bearer tok"};
  print.response_topic = FleetTopic("h1", "replies/svc");
  print.correlation = "first-try";
  ASSERT_TRUE(svc->Publish(FleetTopic("h1", "commands/escpos"), print));
  ASSERT_TRUE(printer.WaitAccepted(1)) << hub.Log();  // under way, held by the printer

  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(cluster().Kill(1));
  // The correctness bound: answering on a live node within 10 s.
  auto online = testsupport::NextStatus(*svc, "h1", "online", std::chrono::seconds(10));
  ASSERT_TRUE(online) << hub.Log();
  EXPECT_THAT(online->payload, HasSubstr(R"("published_at":")"));
  auto who = Ask(*svc, "h1", "whodis", "{}", {},
                 std::chrono::duration_cast<std::chrono::seconds>(
                     killed + std::chrono::seconds(10) - std::chrono::steady_clock::now()));
  ASSERT_TRUE(who) << hub.Log();
  EXPECT_EQ(OutputOf(*who), R"("h1")");

  auto st = hub.BrokerStatus();
  EXPECT_NE(st["broker"], base::json::Value(cluster().url(1))) << base::json::Encode(st);
  EXPECT_EQ(st["state"], base::json::Value("connected"));
  EXPECT_THAT(hub.Log(), HasSubstr("WARN Broker connection lost broker=" + cluster().url(1)));

  // The service has no answer it can count on for the first try: it sends
  // the same key again. The printer comes back; the receipt prints once.
  printer.Resume();
  print.correlation = "retry";
  ASSERT_TRUE(svc->Publish(FleetTopic("h1", "commands/escpos"), print));
  auto retry = svc->Next([](const MqttMessage& m) { return m.correlation == "retry"; });
  ASSERT_TRUE(retry) << hub.Log();
  EXPECT_EQ(OutputOf(*retry), R"("Sent")");
  EXPECT_EQ(printer.JobsBeforeMarker(), std::vector<std::string>{"receipt 42\n"});
}

}  // namespace
