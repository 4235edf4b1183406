#include "broker/inbox.h"

#include <gtest/gtest.h>

#include <atomic>

#include "server/test_support.h"

namespace broker {
namespace {
using server::testing::ServerTest;

class InboxTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    for (const char* name : {"print", "escpos"}) {
      hub.Register(name, {std::nullopt, [this](const hub::Params&, const std::string&) {
                            ++printed;
                            return hub::Outcome::Ok("Sent");
                          }});
    }
  }

  Message Msg(const std::string& command, const std::string& body,
              std::optional<std::string> auth = "Bearer tok") {
    return Message{command, body, std::move(auth), "varend/acme/h1/replies/svc", "corr-1", {}};
  }
  // Admit and, when admitted, Run now.
  std::optional<Reply> Answer(Message m) {
    auto a = Admit(store, std::move(m), auth_failures);
    if (auto* r = std::get_if<Reply>(&a)) return *r;
    return broker::Run(hub, std::move(std::get<Admitted>(a)), Clock::now());
  }

  server::LogThrottle auth_failures;
  std::atomic<int> printed{0};
};

TEST_F(InboxTest, AnswersWhatHttpAnswersToTheResponseTopic) {
  for (const std::string body :
       {"", "{}", R"({"params":{"a":"<b>"},"payload":"eA=="})", "not json", R"([1])"}) {
    SCOPED_TRACE(body);
    for (const char* cmd : {"echo", "fail", "half", "nope"}) {
      auto r = Answer(Msg(cmd, body));
      ASSERT_TRUE(r);
      server::Response http = Post(cmd, body);
      EXPECT_EQ(r->body, http.body);
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->content_type, "application/json");
      EXPECT_EQ(r->topic, "varend/acme/h1/replies/svc");
      EXPECT_EQ(r->correlation, "corr-1");
    }
  }
  // Counted as HTTP's are: both calls of each.
  EXPECT_EQ(hub.GetStats().Commands.at("echo"), 10);
}

TEST_F(InboxTest, TokenIsCheckedAsTheHttpHeaderIs) {
  for (std::optional<std::string> auth :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("bearer tok"), std::optional<std::string>("Bearer  tok"),
        std::optional<std::string>("Bearer tok2"), std::optional<std::string>("tok")}) {
    SCOPED_TRACE(auth.value_or("(none)"));
    auto r = Answer(Msg("echo", "{}", auth));
    ASSERT_TRUE(r);
    server::Response http = Post("echo", "{}", auth.value_or(""));
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, http.body);
    EXPECT_EQ(r->content_type, http.content_type);
  }
  EXPECT_EQ(hub.GetStats().Total, 0);
  EXPECT_EQ(rec->Lines()[0], "WARN Authentication failed remote=broker suppressed=0");
}

TEST_F(InboxTest, PrintingNeedsAJobKey) {
  struct {
    const char* cmd;
    const char* body;
    bool runs;
  } cases[] = {
      {"print", R"({"params":{"name":"Bar"}})", false},
      {"escpos", R"({"params":{"printer":"Bar"}})", false},
      {"print", R"({"params":{"name":"Bar","job_key":""}})", false},
      {"print", R"({"params":{"name":"Bar","job_key":7}})", false},
      {"print", "not json", false},
      {"print", R"({"params":{"name":"Bar","job_key":"o-1"}})", true},
      {"escpos", R"({"params":{"printer":"Bar","job_key":"o-2"}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.body);
    const int before = printed;
    auto r = Answer(Msg(c.cmd, c.body));
    ASSERT_TRUE(r);
    EXPECT_EQ(printed - before, c.runs ? 1 : 0);
    EXPECT_EQ(r->status, 200);
    if (c.runs) {
      EXPECT_EQ(r->body.find("job_key ("), std::string::npos);
    } else {
      // The envelope HTTP would give a failed command, with the refusal.
      auto doc = base::json::Parse(r->body);
      ASSERT_TRUE(doc);
      EXPECT_EQ(doc->as_object().at("error"), base::json::Value(kJobKeyRequired));
      EXPECT_EQ(doc->as_object().at("output"), base::json::Value(kJobKeyRequired));
      EXPECT_EQ(doc->as_object().at("input").as_object().at("raw_input"),
                base::json::Value(c.body));
    }
  }
  // A refusal never reaches the hub's counters.
  EXPECT_EQ(hub.GetStats().Total, 2);
}

TEST_F(InboxTest, ExpiredMessageIsNotRunAndUnaskedAnswerIsNotSent) {
  Message m = Msg("print", R"({"params":{"job_key":"k"}})");
  m.expires = Clock::now();
  auto a = Admit(store, m, auth_failures);
  ASSERT_TRUE(std::holds_alternative<Admitted>(a));
  EXPECT_FALSE(broker::Run(hub, std::get<Admitted>(a), *m.expires));
  EXPECT_EQ(printed, 0);
  EXPECT_EQ(rec->Lines().back(), "WARN Broker message expired cmd=print");
  // Still in time: runs.
  EXPECT_TRUE(broker::Run(hub, std::get<Admitted>(a), *m.expires - std::chrono::milliseconds(1)));
  EXPECT_EQ(printed, 1);

  // No response topic: run, answered nowhere.
  m.expires.reset();
  m.response_topic.clear();
  EXPECT_FALSE(Answer(m));
  EXPECT_EQ(printed, 2);
}

// The service's own deadline holds whatever the broker delivered, and for
// a print that waited for its printer: it is checked when the turn comes.
TEST_F(InboxTest, CommandPastItsDeadlineIsAnsweredExpiredAndNotRun) {
  const WallClock::time_point noon = std::chrono::sys_days(std::chrono::year(2027) / 1 / 4) +
                                     std::chrono::hours(12);
  Message m = Msg("print", R"({"params":{"job_key":"k"}})");
  m.expires_at = "2027-01-04T12:00:00Z";
  auto a = Admit(store, m, auth_failures);
  ASSERT_TRUE(std::holds_alternative<Admitted>(a));
  const Admitted admitted = std::get<Admitted>(a);

  auto late = broker::Run(hub, admitted, Clock::now(), noon);
  ASSERT_TRUE(late);
  EXPECT_EQ(printed, 0);
  auto doc = base::json::Parse(late->body);
  ASSERT_TRUE(doc) << late->body;
  EXPECT_EQ(doc->as_object().at("error"),
            base::json::Value("command expired: its deadline 2027-01-04T12:00:00.000Z passed "
                              "before it could run"));
  EXPECT_EQ(late->correlation, "corr-1");
  EXPECT_EQ(rec->Lines().back(),
            "WARN Broker command past its deadline cmd=print deadline=2027-01-04T12:00:00.000Z");
  EXPECT_EQ(hub.GetStats().Total, 0);

  // A millisecond before: runs.
  ASSERT_TRUE(broker::Run(hub, admitted, Clock::now(), noon - std::chrono::milliseconds(1)));
  EXPECT_EQ(printed, 1);

  // Without a response topic: neither run nor answered.
  Admitted silent = admitted;
  silent.message.response_topic.clear();
  EXPECT_FALSE(broker::Run(hub, silent, Clock::now(), noon + std::chrono::hours(1)));
  EXPECT_EQ(printed, 1);

  // A deadline that cannot be read is refused before anything runs.
  m.expires_at.reset();
  m.deadline_ms = "soon";
  auto refused = Admit(store, m, auth_failures);
  ASSERT_TRUE(std::holds_alternative<Reply>(refused));
  EXPECT_NE(std::get<Reply>(refused).body.find("user property deadline_ms must be"),
            std::string::npos);
  EXPECT_EQ(printed, 1);
}

}  // namespace
}  // namespace broker
