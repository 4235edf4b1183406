/*
 * Drives a Hub through its public calls with small lambda handlers and checks the answers, the
 * counters and the recorded log. Expected log lines are compared as exact text in many places, so
 * a change to the wording, the field order or the sequence in which Process logs shows up here.
 * Handlers that need to prove what reached them copy their arguments into locals of the test.
 */
#include "hub/hub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_recorder.h"

namespace hub {
namespace {
using base::json::Encode;
using base::json::Value;
using ::testing::ElementsAre;
using testsupport::LogRecorder;

// GoogleTest builds a new fixture object for each test, so the counters and the registry start
// empty every time. Inside a test body, hub means this member, not the namespace.
class HubTest : public ::testing::Test {
 protected:
  void SetUp() override { rec = LogRecorder::Install(); }
  // Runs even when an ASSERT has ended the test body early.
  void TearDown() override { rec->Uninstall(); }
  std::shared_ptr<LogRecorder> rec;
  Hub hub{"acme", "h1"};
};

TEST_F(HubTest, FreshStatsAreZeroWithAnEmptyMap) {
  // Comparing the encoded text also pins the order of the two keys, which a comparison by key
  // would miss.
  EXPECT_EQ(Encode(hub.GetStats().ToJson()), R"({"total":0,"commands":{}})");
}

TEST_F(HubTest, CountsEveryCallIncludingUnknownAndFailed) {
  hub.Register("ping", {std::nullopt,
                        [](const Params&, const std::string&) { return Outcome::Ok("pong"); }});
  hub.Register("boom", {std::vector<std::string>{"x"}, [](const Params&, const std::string&) {
                          // Carries a result and an error together. The error alone decides that
                          // the call is logged as failed, and the result must still reach the
                          // caller.
                          return Outcome{Value(true), base::Error("disk full")};
                        }});
  EXPECT_EQ(hub.Process("ping", {}, "").result, Value("pong"));
  Outcome failed = hub.Process("boom", {}, "");
  EXPECT_EQ(failed.result, Value(true));  // a result comes back with its error
  EXPECT_EQ(failed.error->text(), "disk full");
  Outcome unknown = hub.Process("nope", {}, "");
  EXPECT_FALSE(unknown.result);
  EXPECT_EQ(unknown.error->text(), "unknown command: nope");
  hub.Process("ping", {}, "");

  // Four calls in all: ping twice, boom once, nope once. The failed and the unknown call weigh the
  // same as a successful one.
  EXPECT_EQ(Encode(hub.GetStats().ToJson()),
            R"({"total":4,"commands":{"boom":1,"nope":1,"ping":2}})");
  // An unknown name leaves two ERROR lines, one from the lookup and one from the common end of
  // Process. The last total is 4, not 2, because it counts calls of every command.
  EXPECT_THAT(rec->Lines(),
              ElementsAre("INFO Command received cmd=ping params=map[] payload=\"\"",
                          "INFO Command OK cmd=ping total=1",
                          "INFO Command received cmd=boom params=map[] payload=\"\"",
                          "ERROR Command failed cmd=boom error=\"disk full\"",
                          "INFO Command received cmd=nope params=map[] payload=\"\"",
                          "ERROR Unknown command command=nope",
                          "ERROR Command failed cmd=nope error=\"unknown command: nope\"",
                          "INFO Command received cmd=ping params=map[] payload=\"\"",
                          "INFO Command OK cmd=ping total=4"));
}

TEST_F(HubTest, UnknownNamesAreCountedApartOnlyUpToTheBound) {
  hub.Register("ping", {std::nullopt,
                        [](const Params&, const std::string&) { return Outcome::Ok("pong"); }});
  // Makes each unknown name more than 8 KB long, the kind of key that would make unbounded
  // counters costly.
  const std::string long_tail(8192, 'x');
  for (std::size_t i = 0; i < kMaxUnknownNames + 50; ++i) {
    hub.Process("u" + std::to_string(i) + long_tail, {}, "");
    // Mixed in with the unknown names to show that a registered command keeps its own count after
    // the bound is reached.
    hub.Process("ping", {}, "");
  }
  hub.Process("u0" + long_tail, {}, "");  // a name counted before the bound keeps its own key
  Stats s = hub.GetStats();
  // With a bound of 256 the loop makes 306 rounds of two calls, 612, and the repeated u0 brings
  // the total to 613.
  EXPECT_EQ(s.Total, static_cast<std::int64_t>(2 * (kMaxUnknownNames + 50) + 1));
  EXPECT_EQ(s.Commands.at("ping"), static_cast<std::int64_t>(kMaxUnknownNames + 50));
  EXPECT_EQ(s.Commands.at("u0" + long_tail), 2);
  // Names u0 to u255 fill the 256 places, so u256 to u305, 50 calls, share this entry.
  EXPECT_EQ(s.Commands.at(kOtherUnknown), 50);
  // The two extra keys are ping and the shared entry.
  EXPECT_EQ(s.Commands.size(), kMaxUnknownNames + 2);
  EXPECT_FALSE(s.Commands.contains("u" + std::to_string(kMaxUnknownNames) + long_tail));
}

TEST_F(HubTest, LogsPasswordMaskedAndPayloadBySizeButHandlerSeesBoth) {
  Params seen;
  std::string seen_payload;
  hub.Register("add_smb_printer", {std::nullopt, [&](const Params& p, const std::string& pl) {
                                     seen = p;
                                     seen_payload = pl;
                                     return Outcome::Ok(true);
                                   }});
  Params p{{"name", "S"}, {"password", "s3cret"}, {"port", 9100.0}};
  hub.Process("add_smb_printer", p, "QUJDREVGR0hJSktM");
  // The handler must get the real password, since masking is applied to the logged copy only.
  EXPECT_EQ(seen.at("password"), Value("s3cret"));
  EXPECT_EQ(seen_payload, "QUJDREVGR0hJSktM");
  auto lines = rec->Lines();
  ASSERT_FALSE(lines.empty());
  // Parameters appear in key order, and the whole map is quoted because it contains spaces.
  EXPECT_EQ(lines[0],
            "INFO Command received cmd=add_smb_printer "
            "params=\"map[name:S password:*** port:9100]\" payload=\"16 bytes\"");
  // Searches every recorded line, not just the first, so a leak in the outcome line would be
  // caught too.
  for (const auto& l : lines) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

// Receipts and other payload-sized text in parameters are logged by size,
// as payloads are: content always, any other value once its text passes
// 1 KB; the handler still gets every value whole.
TEST_F(HubTest, LogsPayloadSizedParametersBySize) {
  Params seen;
  hub.Register("escpos", {std::nullopt, [&](const Params& p, const std::string&) {
                            seen = p;
                            return Outcome::Ok("Sent");
                          }});
  // These two strings sit on either side of kLoggedValueBytes: the first is still shown whole, the
  // second only by its size.
  const std::string kb(1024, 'k');
  const std::string big(1025, 'b');
  base::json::Array list;
  // Each quoted item takes 6 bytes, so 300 make 1800; 299 commas and 2 brackets bring it to 2101.
  for (int i = 0; i < 300; ++i) list.emplace_back("item");  // 2,101 bytes as JSON
  Params p{{"content", "G0BIZWxsbw=="},
           {"printer", "Bar"},
           {"exactly_1kb", kb},
           {"over_1kb", big},
           {"nested", list},
           {"empty_content_too", ""},
           {"n", 5.0}};
  hub.Process("escpos", p, "");
  EXPECT_EQ(seen, p);
  auto lines = rec->Lines();
  ASSERT_FALSE(lines.empty());
  // The 12 bytes are the length of the content text as sent, without decoding it.
  // empty_content_too is an ordinary parameter, because only the exact name "content" gets the
  // special treatment.
  EXPECT_EQ(lines[0],
            "INFO Command received cmd=escpos params=\"map[content:12 bytes "
            "empty_content_too: exactly_1kb:" +
                kb + " n:5 nested:2101 bytes over_1kb:1025 bytes printer:Bar]\" payload=\"\"");
  for (const auto& l : lines) EXPECT_EQ(l.find("bbbb"), std::string::npos);
  // An empty content is shown as an empty payload is.
  hub.Process("escpos", {{"content", ""}}, "");
  // Index 2 is the second call's first line; the first call wrote its received and OK lines at 0
  // and 1.
  EXPECT_EQ(rec->Lines().at(2),
            "INFO Command received cmd=escpos params=map[content:] payload=\"\"");
}

TEST_F(HubTest, RegisterReplacesAndListCommandsShowsDeclaredParams) {
  auto fn = [](const Params&, const std::string&) { return Outcome::Ok(1); };
  hub.Register("print", {std::vector<std::string>{"old"}, fn});
  hub.Register("print", {std::vector<std::string>{"name", "payload"}, fn});
  hub.Register("ping", {std::nullopt, fn});
  auto list = hub.ListCommands();
  // Three registrations leave two names, because the second "print" took the place of the first.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list.at("ping").has_value());
  EXPECT_THAT(*list.at("print"), ElementsAre("name", "payload"));
}

TEST_F(HubTest, LaneOfIsTheRegisteredOneOrMain) {
  auto fn = [](const Params&, const std::string&) { return Outcome::Ok(1); };
  // The empty braces stand for an unset queue function, needed only to reach the lane field after
  // it.
  hub.Register("ping", {std::nullopt, fn, {}, Lane::kLoop});
  hub.Register("print", {std::nullopt, fn});
  EXPECT_EQ(hub.LaneOf("ping"), Lane::kLoop);
  EXPECT_EQ(hub.LaneOf("print"), Lane::kMain);
  EXPECT_EQ(hub.LaneOf("nope"), Lane::kMain);
}

TEST_F(HubTest, AThrowingHandlerBecomesAnError) {
  hub.Register("bad", {std::nullopt, [](const Params&, const std::string&) -> Outcome {
                         // The return type has to be spelled out: a lambda that only throws would
                         // be deduced as void and would not fit CommandFunc.
                         throw std::runtime_error("oops");
                       }});
  Outcome o = hub.Process("bad", {}, "");
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->text(), "internal error: oops");
  // The exception is turned into an Outcome before counting, so the call is still counted.
  EXPECT_EQ(hub.GetStats().Total, 1);
}

// The request's fault is added to a missing-parameter error only, keeps
// its kind, stays attached as the cause and is logged with it.
TEST_F(HubTest, AnInputFaultExplainsAMissingParameterOnly) {
  hub.Register("need", {std::vector<std::string>{"name"}, [](const Params&, const std::string&) {
                          return Outcome::Fail(base::Error("missing required parameter: name",
                                                           base::ErrorKind::kMissingParameter));
                        }});
  hub.Register("other", {std::nullopt, [](const Params&, const std::string&) {
                           // Has the same wording but is built from plain text without the
                           // missing-parameter kind, so it shows that the text is not what is
                           // matched.
                           return Outcome::Fail("missing required parameter: look-alike");
                         }});
  const base::Error fault("the request body is not valid JSON: line 1, column 2: invalid literal");
  Outcome o = hub.Process("need", {}, "", fault);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->text(),
            "missing required parameter: name (the request body is not valid JSON: line 1, "
            "column 2: invalid literal)");
  EXPECT_EQ(o.error->kind(), base::ErrorKind::kMissingParameter);
  ASSERT_NE(o.error->cause(), nullptr);
  EXPECT_EQ(o.error->cause()->text(), fault.text());
  // The last line is the "Command failed" one, written after the fault was joined to the error.
  EXPECT_THAT(rec->Lines().back(), ::testing::HasSubstr("(the request body is not valid JSON"));

  // Without a fault the handler's error passes through unchanged, with no empty parentheses added.
  EXPECT_EQ(hub.Process("need", {}, "").error->text(), "missing required parameter: name");
  EXPECT_EQ(hub.Process("other", {}, "", fault).error->text(),
            "missing required parameter: look-alike");
}

}  // namespace
}  // namespace hub
