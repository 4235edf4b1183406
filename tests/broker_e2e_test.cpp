// End-to-end: the real `hub` binary, headless, connected to a real
// Mosquitto broker with TLS, a password file and access rules
// (fixtures/mosquitto.sh), driven over MQTT 5 as a web service drives it,
// side by side with HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <map>

#include "base/base64.h"
#include "base/json.h"
#include "support/eventually.h"
#include "support/fake_printer.h"
#include "support/fleet_service.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/mqtt_broker.h"
#include "support/mqtt_client.h"
#include "support/temp_dir.h"

namespace {
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::MqttBroker;
using testsupport::MqttClient;
using testsupport::MqttMessage;
using testsupport::Publication;
using testsupport::TempDir;

std::string Topic(const std::string& hub, const std::string& rest) {
  return testsupport::FleetTopic(hub, rest);
}
int Count(const std::string& text, const std::string& needle) {
  return testsupport::CountLines(text, needle);
}

// One broker for the whole program; each test drives its own hub (its own
// user, so its own session and topics).
class BrokerE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    broker_ = new MqttBroker;
    auto st = broker_->Start(dir_->path() / "broker");
    ASSERT_TRUE(st) << st.error().text();
  }
  static void TearDownTestSuite() {
    delete broker_;
    delete dir_;
  }

  MqttBroker& broker() { return *broker_; }

  // The environment that connects hub ID `hub` of company acme to the
  // broker with its password.
  std::map<std::string, std::string> BrokerEnv(const std::string& hub) {
    return {{"HUB_BROKER_URL", "mqtts://127.0.0.1:" + std::to_string(broker().port())},
            {"HUB_BROKER_USER", "acme/" + hub},
            {"HUB_BROKER_PASSWORD", MqttBroker::Password("acme/" + hub)},
            {"HUB_BROKER_CA", broker().ca()},
            {"HUB_ID", hub}};
  }
  // Starts the hub headless with env (HTTP on a free port); home persists
  // across restarts within the test.
  void StartHub(std::map<std::string, std::string> env, const std::string& members = "") {
    hub_ = testsupport::StartHeadlessHub(HUB_BINARY, home_.path(), members, std::move(env),
                                         &http_port_);
    ASSERT_TRUE(hub_->WaitListening(http_port_)) << hub_->Stderr();
  }

  // The web service: subscribed to its hubs' answers and status.
  std::unique_ptr<MqttClient> Service() {
    auto c = std::make_unique<MqttClient>();
    auto st = c->Connect(broker().port(), broker().ca(), "acme-service",
                         MqttBroker::Password("acme-service"));
    EXPECT_TRUE(st) << st.error().text();
    EXPECT_TRUE(c->Subscribe("varend/acme/+/replies/#"));
    EXPECT_TRUE(c->Subscribe("varend/acme/+/status"));
    return c;
  }
  // Waits for the hub's status to read status ("online", "offline").
  static bool StatusIs(MqttClient& svc, const std::string& hub, const std::string& status) {
    return testsupport::NextStatus(svc, hub, status).has_value();
  }
  // Sends a command as the web service does and waits for its answer.
  std::optional<MqttMessage> Ask(MqttClient& svc, const std::string& hub,
                                 const std::string& command, const std::string& body,
                                 const std::string& token = "tok",
                                 std::optional<std::uint32_t> expiry = std::nullopt) {
    Publication p{body, "Bearer " + token, "", "", expiry};
    return testsupport::AskHub(svc, hub, command, p, "c-" + std::to_string(++asked_));
  }
  testsupport::HttpResponse Post(const std::string& command, const std::string& body,
                                 const std::string& token = "tok") {
    testsupport::HttpClient c;
    EXPECT_TRUE(c.Connect("127.0.0.1", http_port_));
    auto r = c.Post("/commands/" + command, "Bearer " + token, body);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : testsupport::HttpResponse{};
  }
  // broker_status over HTTP.
  base::json::Object BrokerStatus() {
    auto r = testsupport::CallCommand(http_port_, "tok", "broker_status", {});
    if (!r || !r->output.is_object()) return {};
    return r->output.as_object();
  }

  TempDir home_;
  std::uint16_t http_port_ = 0;
  std::unique_ptr<testsupport::HubProcess> hub_;
  int asked_ = 0;

 private:
  static TempDir* dir_;
  static MqttBroker* broker_;
};
TempDir* BrokerE2E::dir_ = nullptr;
MqttBroker* BrokerE2E::broker_ = nullptr;

TEST_F(BrokerE2E, SameEnvelopeOverTheBrokerAsOverHttp) {
  auto svc = Service();
  StartHub(BrokerEnv("h1"));
  ASSERT_TRUE(StatusIs(*svc, "h1", "online")) << hub_->Stderr();

  struct {
    const char* command;
    const char* body;
  } cases[] = {
      {"whodis", ""},
      {"list_commands", "{}"},  // runs on the connection's thread, as on the HTTP loop
      {"add_socket_printer", R"({"params":{"name":"<Bar>","ip":"127.0.0.1","port":9100}})"},
      {"list_socket_printers", "{}"},
      {"nope", "not json"},
      {"print", R"({"params":{"name":"Bar"}})"},  // refused: no job key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto m = Ask(*svc, "h1", c.command, c.body);
    ASSERT_TRUE(m) << hub_->Stderr();
    EXPECT_EQ(m->user["status"], "200");
    EXPECT_EQ(m->topic, Topic("h1", "replies/svc"));
    if (std::string(c.command) == "print") {
      EXPECT_THAT(m->payload, HasSubstr("missing required parameter: job_key (commands that print "
                                        "need a job key over the broker"));
      continue;
    }
    EXPECT_EQ(m->payload, Post(c.command, c.body).body);
  }

  // A wrong token gets HTTP's refusal, and nothing runs.
  auto refused = Ask(*svc, "h1", "whodis", "", "wrong");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->user["status"], "401");
  EXPECT_EQ(refused->payload, Post("whodis", "", "wrong").body);
  EXPECT_EQ(refused->payload, "invalid token\n");

  const std::string log = hub_->Stderr();
  EXPECT_EQ(Count(log, "Broker request command=whodis"), 2);
  EXPECT_EQ(Count(log, "Command received cmd=whodis"), 2);  // one by HTTP, one by the broker
  EXPECT_THAT(log, Not(HasSubstr(MqttBroker::Password("acme/h1"))));

  auto status = BrokerStatus();
  EXPECT_EQ(status["state"], base::json::Value("connected"));
  EXPECT_EQ(status["broker"],
            base::json::Value("mqtts://127.0.0.1:" + std::to_string(broker().port())));
}

// The broker's access rules (fixtures/mosquitto.sh): a hub's user reads only
// its own commands and writes only its own status and answers. Each check
// ends with a message that is allowed, after the refused ones: once that
// has arrived, a refused one that got through would have arrived before it.
TEST_F(BrokerE2E, BrokerRulesConfineEachHubToItsOwnTopics) {
  MqttClient spy, observer;
  ASSERT_TRUE(
      spy.Connect(broker().port(), broker().ca(), "acme/h2", MqttBroker::Password("acme/h2")));
  ASSERT_TRUE(observer.Connect(broker().port(), broker().ca(), "observer",
                               MqttBroker::Password("observer")));
  ASSERT_TRUE(spy.Subscribe(Topic("h2", "commands/+")));
  for (const std::string other : {"varend/acme/h3/commands/+", "varend/other/h2/commands/+",
                                  "varend/acme/h3/replies/#", "varend/acme/+/commands/+"}) {
    (void)spy.Subscribe(other);  // refused or granted, nothing may arrive
  }
  for (const std::string other : {"varend/acme/h3/commands/ping", "varend/other/h2/commands/ping",
                                  "varend/acme/h3/replies/svc"}) {
    ASSERT_TRUE(observer.Publish(other, Publication{"{}"}));
  }
  ASSERT_TRUE(observer.Publish(Topic("h2", "commands/marker"), Publication{"{}"}));
  auto first = spy.Next([](const MqttMessage&) { return true; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->topic, Topic("h2", "commands/marker"));

  ASSERT_TRUE(observer.Subscribe("varend/#"));
  for (const std::string other : {"varend/acme/h3/replies/svc", "varend/acme/h3/status",
                                  "varend/other/h2/status", "varend/acme/h2/commands/ping"}) {
    (void)spy.Publish(other, Publication{"forged"});  // refused or dropped
  }
  ASSERT_TRUE(spy.Publish(Topic("h2", "replies/svc"), Publication{"marker"}));
  auto seen = observer.Next([](const MqttMessage& m) { return !m.retained; });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->topic, Topic("h2", "replies/svc"));
  EXPECT_EQ(seen->payload, "marker");
}

TEST_F(BrokerE2E, ReconnectsAfterABrokerRestartAndRunsWhatWaitedOnce) {
  StartHub(BrokerEnv("h3"));
  {
    auto svc = Service();
    ASSERT_TRUE(StatusIs(*svc, "h3", "online"));
  }
  ASSERT_TRUE(broker().Restart());
  // Sent while the hub may still be away: the broker keeps it in the
  // hub's session, which it saved across its restart.
  auto svc = Service();
  auto answer = Ask(*svc, "h3", "whodis", "{}");
  ASSERT_TRUE(answer) << hub_->Stderr();
  EXPECT_THAT(answer->payload, HasSubstr(R"("output":"h3")"));
  ASSERT_TRUE(Ask(*svc, "h3", "list_socket_printers", "{}"));

  const std::string log = hub_->Stderr();
  EXPECT_THAT(log, HasSubstr("WARN Broker connection lost"));
  EXPECT_EQ(Count(log, "INFO Broker connected"), 2);
  EXPECT_EQ(Count(log, "Broker request command=whodis"), 1);
}

TEST_F(BrokerE2E, KilledHubGoesOfflineAndOnReturnRunsWhatWaitedButNotWhatExpired) {
  auto svc = Service();
  StartHub(BrokerEnv("h4"));
  ASSERT_TRUE(StatusIs(*svc, "h4", "online"));
  hub_->Signal(SIGKILL);
  ASSERT_TRUE(hub_->Wait());
  ASSERT_TRUE(StatusIs(*svc, "h4", "offline"));

  // While it is away: one command that expires after a second, then, once
  // that second has passed on the broker's clock, one that does not.
  ASSERT_TRUE(
      svc->Publish(Topic("h4", "commands/whodis"),
                   Publication{"{}", "Bearer tok", Topic("h4", "replies/svc"), "expired", 1}));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the expiry itself, no sync
  ASSERT_TRUE(svc->Publish(Topic("h4", "commands/list_socket_printers"),
                           Publication{"{}", "Bearer tok", Topic("h4", "replies/svc"), "kept"}));

  StartHub(BrokerEnv("h4"));
  auto kept = svc->Next([](const MqttMessage& m) { return m.correlation == "kept"; });
  ASSERT_TRUE(kept) << hub_->Stderr();
  // The broker hands over a session's messages in order, and the hub logs
  // each as it arrives: the expired one would be logged by now.
  const std::string log = hub_->Stderr();
  EXPECT_EQ(Count(log, "Broker request command=list_socket_printers"), 1);
  EXPECT_EQ(Count(log, "command=whodis"), 0);
  for (const auto& m : svc->TakeAll()) EXPECT_NE(m.correlation, "expired");
}

// A stopped hub says offline itself, with the time; what the service sends
// meanwhile waits in the hub's session, which the broker keeps across its
// own restart (persistence), and runs once the hub is back.
TEST_F(BrokerE2E, StoppedHubGoesOfflineAndWhatWaitsSurvivesABrokerRestart) {
  auto svc = Service();
  StartHub(BrokerEnv("h5"));
  auto online = testsupport::NextStatus(*svc, "h5", "online");
  ASSERT_TRUE(online);
  EXPECT_THAT(online->payload, HasSubstr(R"("published_at":")"));
  EXPECT_THAT(online->payload, HasSubstr(R"("heartbeat_s":60)"));
  EXPECT_EQ(base::json::Encode(BrokerStatus()["session_expiry"]), "3600");
  hub_->Signal(SIGTERM);
  EXPECT_EQ(hub_->Wait(), 0);
  auto offline = testsupport::NextStatus(*svc, "h5", "offline");
  ASSERT_TRUE(offline);
  EXPECT_THAT(offline->payload, HasSubstr(R"("published_at":")"));

  ASSERT_TRUE(svc->Publish(Topic("h5", "commands/whodis"),
                           Publication{"{}", "Bearer tok", Topic("h5", "replies/svc"), "queued"}));
  svc.reset();
  ASSERT_TRUE(broker().Restart());
  svc = Service();
  StartHub(BrokerEnv("h5"));
  auto answer = svc->Next([](const MqttMessage& m) { return m.correlation == "queued"; });
  ASSERT_TRUE(answer) << hub_->Stderr();
  EXPECT_THAT(answer->payload, HasSubstr(R"("output":"h5")"));
  EXPECT_EQ(BrokerStatus()["session"], base::json::Value("present"));
}

// What broker_status shows for a connection the broker or TLS refuses, and
// for one that a client certificate admits.
TEST_F(BrokerE2E, ConnectionFaultsShowInBrokerStatus) {
  struct {
    const char* name;
    std::map<std::string, std::string> env;
    const char* state;
    const char* error;  // a part of last_error
  } cases[] = {
      {"wrong password",
       {{"HUB_BROKER_PASSWORD", "nope"}},
       "connecting",
       "connection refused: Not authorized"},
      {"CA the broker's certificate is not from",
       {{"HUB_BROKER_CA", broker().file("stranger.crt")}},
       "connecting",
       "certificate verify failed"},
      {"no CA: the system's trust store, which lacks the test CA",
       {{"HUB_BROKER_CA", ""}},
       "connecting",
       "certificate verify failed"},
      {"client certificate",
       {{"HUB_BROKER_URL", "mqtts://127.0.0.1:" + std::to_string(broker().cert_port())},
        {"HUB_BROKER_USER", ""},
        {"HUB_BROKER_PASSWORD", ""},
        {"HUB_BROKER_CERT", broker().file("hub.crt")},
        {"HUB_BROKER_KEY", broker().file("hub.key")},
        {"HUB_ID", "h1"}},
       "connected",
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = BrokerEnv("h6");
    for (auto& [k, v] : c.env) env[k] = v;
    StartHub(env);
    base::json::Object st;
    ASSERT_TRUE(testsupport::Eventually([&] {
      st = BrokerStatus();
      return st["state"] == base::json::Value(c.state) &&
             (std::string(c.error).empty() ||
              (st["last_error"].is_string() && !st["last_error"].as_string().empty()));
    })) << base::json::Encode(st)
        << hub_->Stderr();
    EXPECT_THAT(st["last_error"].as_string(), HasSubstr(c.error));
    hub_->Signal(SIGKILL);
    hub_->Wait();
  }
}

// QoS 1 may hand the hub one message twice: with its job key it prints
// once, and both deliveries are answered what the first was.
TEST_F(BrokerE2E, DuplicatedPrintWithAJobKeyPrintsOnce) {
  testsupport::FakePrinter printer;
  auto svc = Service();
  StartHub(BrokerEnv("h7"), R"("socket_printers":{"till":{"ip":"127.0.0.1","port":)" +
                                std::to_string(printer.port()) + "}}");
  ASSERT_TRUE(StatusIs(*svc, "h7", "online")) << hub_->Stderr();

  const std::string body = R"({"params":{"printer":"till","job_key":"order-7","content":")" +
                           base::base64::Encode("once\n") + R"("}})";
  Publication p{body, "Bearer tok", Topic("h7", "replies/svc"), "order-7"};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(svc->Publish(Topic("h7", "commands/escpos"), p));
  std::vector<base::json::Object> answers;
  for (int i = 0; i < 2; ++i) {
    auto m = svc->Next([](const MqttMessage& x) { return x.correlation == "order-7"; });
    ASSERT_TRUE(m) << hub_->Stderr();
    auto doc = base::json::Parse(m->payload);
    ASSERT_TRUE(doc && doc->is_object()) << m->payload;
    answers.push_back(doc->as_object());
  }
  for (auto& a : answers) {
    EXPECT_EQ(a["output"], base::json::Value("Sent"));
    ASSERT_TRUE(a["job"].is_object()) << base::json::Encode(a);
  }
  EXPECT_EQ(answers[0]["job"].as_object().at("id"), answers[1]["job"].as_object().at("id"));
  EXPECT_EQ(printer.JobsBeforeMarker(), std::vector<std::string>{"once\n"});
  EXPECT_EQ(Count(hub_->Stderr(), "Broker request command=escpos"), 2);
}

// A printer's jobs wait for one another whichever way they came: a print
// through the broker to a printer busy with an HTTP job starts only once
// that job has ended, and both arrive whole.
TEST_F(BrokerE2E, PrintsOverHttpAndThroughTheBrokerTakeTurnsAtAPrinter) {
  testsupport::FakePrinter printer;
  printer.Pause();
  auto svc = Service();
  StartHub(BrokerEnv("h8"), R"("socket_printers":{"till":{"ip":"127.0.0.1","port":)" +
                                std::to_string(printer.port()) + "}}");
  ASSERT_TRUE(StatusIs(*svc, "h8", "online")) << hub_->Stderr();

  const std::string large(8 << 20, 'x');  // more than socket buffers hold
  auto first = std::async(std::launch::async, [&] {
    return testsupport::CallCommand(http_port_, "tok", "escpos",
                                    {{"printer", "till"},
                                     {"content", base::base64::Encode(large)}});
  });
  ASSERT_TRUE(printer.WaitAccepted(1));
  const std::string body = R"({"params":{"printer":"till","job_key":"after-http","content":")" +
                           base::base64::Encode("second\n") + R"("}})";
  ASSERT_TRUE(svc->Publish(Topic("h8", "commands/escpos"),
                           Publication{body, "Bearer tok", Topic("h8", "replies/svc"), "second"}));
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return Count(hub_->Stderr(), "Broker request command=escpos") == 1; }));
  EXPECT_EQ(printer.Accepted(), 1u);  // the broker's job waits for its turn

  printer.Resume();
  auto a = first.get();
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->output, base::json::Value("Sent"));
  auto m = svc->Next([](const MqttMessage& x) { return x.correlation == "second"; });
  ASSERT_TRUE(m) << hub_->Stderr();
  EXPECT_THAT(m->payload, HasSubstr(R"("output":"Sent")"));
  const auto jobs = printer.JobsBeforeMarker();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].size(), large.size());
  EXPECT_EQ(jobs[1], "second\n");
}

// 200 keyed prints through the broker wait behind a printer that takes
// nothing, and the hub is stopped (kill -9, SIGTERM): the client library
// acknowledged every one as it arrived, so the broker never sends them
// again, and the durable inbox alone brings them back. After the restart
// every one is answered, none is printed twice, and the service sent each
// once. Under SIGTERM the job that had started finishes within the grace
// and is answered; under kill -9, or SIGTERM with a printer that takes
// nothing until the grace has run out ("Job cut short"), it was cut off
// and answers so.
TEST_F(BrokerE2E, StoppedWithPrintsWaitingLosesNoneAndPrintsNoneTwice) {
  constexpr int kPrints = 200;
  struct Case {
    int signal;
    const char* hub;
    bool resume_within_grace;
  } cases[] = {{SIGKILL, "h9", false}, {SIGTERM, "h10", true}, {SIGTERM, "h11", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hub);
    testsupport::FakePrinter printer;
    printer.Pause();
    auto svc = Service();
    const std::string members = R"("socket_printers":{"till":{"ip":"127.0.0.1","port":)" +
                                std::to_string(printer.port()) + "}}";
    StartHub(BrokerEnv(c.hub), members);
    ASSERT_TRUE(StatusIs(*svc, c.hub, "online")) << hub_->Stderr();

    const std::string large(8 << 20, 'x');  // stalls in its sender: the others wait
    const auto text = [&](int i) { return i == 0 ? large : "receipt " + std::to_string(i) + "\n"; };
    for (int i = 0; i < kPrints; ++i) {
      const std::string key = std::string(c.hub) + "-" + std::to_string(i);
      const std::string body = R"({"params":{"printer":"till","job_key":")" + key +
                               R"(","content":")" + base::base64::Encode(text(i)) + R"("}})";
      ASSERT_TRUE(svc->Publish(Topic(c.hub, "commands/escpos"),
                               Publication{body, "Bearer tok", Topic(c.hub, "replies/svc"), key}));
      if (i == 0) {
        ASSERT_TRUE(printer.WaitAccepted(1));
      }
    }
    ASSERT_TRUE(testsupport::Eventually([&] {
      return Count(hub_->Stderr(), "Broker request command=escpos") == kPrints;
    })) << hub_->Stderr();
    hub_->Signal(c.signal);
    if (c.resume_within_grace) printer.Resume();  // the started job finishes within the grace
    ASSERT_TRUE(hub_->Wait());
    const std::string first_run = hub_->Stderr();
    printer.Resume();
    StartHub(BrokerEnv(c.hub), members);

    std::map<std::string, std::string> answers;  // correlation: the answer's error
    while (answers.size() < static_cast<std::size_t>(kPrints)) {
      auto m = svc->Next([&](const MqttMessage& x) {
        return x.topic == Topic(c.hub, "replies/svc") && !answers.contains(x.correlation);
      });
      ASSERT_TRUE(m) << answers.size() << " answered\n" << first_run << hub_->Stderr();
      auto doc = base::json::Parse(m->payload);
      ASSERT_TRUE(doc && doc->is_object()) << m->payload;
      const auto& o = doc->as_object();
      answers[m->correlation] =
          o.contains("error") && o.at("error").is_string() ? o.at("error").as_string() : "";
    }
    std::map<std::string, int> prints;
    for (const std::string& job : printer.JobsBeforeMarker()) ++prints[job];
    for (int i = 1; i < kPrints; ++i) {
      EXPECT_EQ(prints[text(i)], 1) << i;
      EXPECT_EQ(answers[std::string(c.hub) + "-" + std::to_string(i)], "") << i;
    }
    const std::string first = answers[std::string(c.hub) + "-0"];
    if (c.resume_within_grace) {
      EXPECT_EQ(first, "");
      EXPECT_EQ(prints[large], 1);
      EXPECT_THAT(first_run, Not(HasSubstr("Job cut short")));
    } else {
      EXPECT_THAT(first, HasSubstr("was cut off while sending"));
      EXPECT_EQ(prints[large], 0);
      EXPECT_EQ(Count(first_run, "Job cut short cmd=escpos printer=till"),
                c.signal == SIGTERM ? 1 : 0);
    }
    hub_->Signal(SIGTERM);
    ASSERT_TRUE(hub_->Wait());
  }
}

}  // namespace
