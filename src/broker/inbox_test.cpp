#include "broker/inbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>

#include "server/test_support.h"

namespace broker {
namespace {
using server::testing::ServerTest;

class InboxTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Commands that print, as their registration says.
    for (const char* name : {"print", "escpos"}) {
      hub.Register(name, {std::nullopt,
                          [this](const hub::Params&, const std::string&) {
                            ++printed;
                            return hub::Outcome::Ok("Sent");
                          },
                          {},
                          hub::Lane::kMain,
                          hub::Reprint{}});
    }
  }

  Message Msg(const std::string& command, const std::string& body,
              std::optional<std::string> auth = "Bearer tok") {
    return Message{command, body, std::move(auth), "varend/acme/h1/replies/svc", "corr-1", {}};
  }
  // Takes the message and waits for what it publishes; now: the clock its
  // expiry is read by.
  std::optional<Reply> Answer(Message m, std::function<Clock::time_point()> now = Clock::now) {
    return Answer(std::move(m), Clocks{std::move(now)});
  }
  std::optional<Reply> Answer(Message m, Clocks clocks) {
    std::promise<std::optional<Reply>> done;
    auto reply = done.get_future();
    Take(
        hub, store, auth_failures, std::move(m),
        [&done](std::optional<Reply> r, Ended) { done.set_value(std::move(r)); },
        std::move(clocks));
    return reply.get();
  }

  dispatch::LogThrottle auth_failures;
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
        std::optional<std::string>("bearer tok2"), std::optional<std::string>("Basic tok"),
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
  EXPECT_FALSE(Answer(m, [&] { return *m.expires; }));
  EXPECT_EQ(printed, 0);
  EXPECT_EQ(rec->Lines().back(), "WARN Broker message expired cmd=print");
  // Logged as HTTP's dropped jobs are.
  const auto lines = rec->Lines();
  EXPECT_EQ(lines[lines.size() - 2],
            "WARN Job dropped cmd=print printer=\"\" reason=\"the message expired\"");
  // Still in time: runs.
  EXPECT_TRUE(Answer(m, [&] { return *m.expires - std::chrono::milliseconds(1); }));
  EXPECT_EQ(printed, 1);

  // No response topic: run, answered nowhere.
  m.expires.reset();
  m.response_topic.clear();
  EXPECT_FALSE(Answer(m));
  EXPECT_EQ(printed, 2);
}

// The service's own deadline holds whatever the broker delivered: checked
// on arrival, and again when the turn of a print that waited comes.
TEST_F(InboxTest, CommandPastItsDeadlineIsAnsweredExpiredAndNotRun) {
  using std::chrono::milliseconds;
  const WallClock::time_point noon = std::chrono::sys_days(std::chrono::year(2027) / 1 / 4) +
                                     std::chrono::hours(12);
  const std::string expired =
      "command expired: its deadline 2027-01-04T12:00:00.000Z passed before it could run";
  auto error_of = [](const Reply& r) {
    auto doc = base::json::Parse(r.body);
    return doc ? doc->as_object().at("error") : base::json::Value();
  };

  // On arrival: refused at once, a loop command as much as a print.
  for (const char* cmd : {"echo", "print"}) {
    SCOPED_TRACE(cmd);
    Message m = Msg(cmd, R"({"params":{"job_key":"k"}})");
    m.expires_at = "2027-01-04T12:00:00Z";
    auto late = Answer(m, Clocks{Clock::now, [&] { return noon; }});
    ASSERT_TRUE(late);
    EXPECT_EQ(error_of(*late), base::json::Value(expired));
    EXPECT_EQ(late->correlation, "corr-1");
    EXPECT_EQ(rec->Lines().back(), "WARN Broker command past its deadline cmd=" + std::string(cmd) +
                                       " deadline=2027-01-04T12:00:00.000Z");
  }
  EXPECT_EQ(printed, 0);
  EXPECT_EQ(hub.GetStats().Total, 0);

  // In time on arrival, past it when its turn comes (it waited for its
  // printer): dropped then, and answered expired.
  Message m = Msg("print", R"({"params":{"job_key":"k"}})");
  m.deadline_ms =
      std::to_string(std::chrono::duration_cast<milliseconds>(noon.time_since_epoch()).count());
  std::atomic<int> asked{0};
  auto late =
      Answer(m, Clocks{Clock::now, [&] { return ++asked == 1 ? noon - milliseconds(1) : noon; }});
  ASSERT_TRUE(late);
  EXPECT_EQ(error_of(*late), base::json::Value(expired));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(printed, 0);

  // A millisecond before, both times: runs.
  ASSERT_TRUE(Answer(m, Clocks{Clock::now, [&] { return noon - milliseconds(1); }}));
  EXPECT_EQ(printed, 1);

  // Without a response topic: neither run nor answered.
  Message silent = m;
  silent.response_topic.clear();
  EXPECT_FALSE(Answer(silent, Clocks{Clock::now, [&] { return noon; }}));
  EXPECT_EQ(printed, 1);

  // A deadline that cannot be read is refused before anything runs.
  m.deadline_ms = "soon";
  auto refused = Answer(m);
  ASSERT_TRUE(refused);
  EXPECT_EQ(error_of(*refused).as_string().find("user property deadline_ms must be"), 0u);
  EXPECT_EQ(printed, 1);
}

}  // namespace
}  // namespace broker
