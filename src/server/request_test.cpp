/*
 * Checks the path of a request from its route to the envelope that answers it. Match, Admit and
 * LogThrottle are called directly, while the other tests send whole requests through the
 * ServerTest fixture with Post or srv->ServeHTTP. Within a test the requests share the fixture's
 * store, hub and log recorder, so a changed setting acts on the requests after it and the order of
 * the steps matters. The tables hold one case a row, and SCOPED_TRACE names the row that failed.
 */
#include "server/request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "dispatch/dispatch.h"
#include "server/test_support.h"

namespace server {
namespace {
using testing::ServerTest;

// The rows fix the order of the checks in Match as well as its results. GET "/commands/" is 404
// and not 405, because the empty segment is found before the method is looked at. "%zz" has no hex
// digits and "%2" stops in the middle of an escape, so neither decodes.
TEST(RouteTest, Table) {
  using R = Route;
  struct {
    const char* method;
    const char* target;
    R::Kind kind;
    // Stays empty for every kind but kCommand.
    const char* command;
  } cases[] = {
      {"POST", "/commands/ping", R::kCommand, "ping"},
      {"POST", "/commands/ping?x=1", R::kCommand, "ping"},
      {"POST", "/commands/a%2Fb", R::kCommand, "a/b"},
      {"POST", "/commands/list_commands", R::kCommand, "list_commands"},
      {"GET", "/commands/ping", R::kMethodNotAllowed, ""},
      {"PUT", "/commands/ping", R::kMethodNotAllowed, ""},
      {"POST", "/commands/", R::kNotFound, ""},
      {"POST", "/commands", R::kNotFound, ""},
      {"POST", "/commands/a/b", R::kNotFound, ""},
      {"POST", "/commands/ping/", R::kNotFound, ""},
      {"GET", "/commands/", R::kNotFound, ""},
      {"POST", "/", R::kNotFound, ""},
      {"POST", "/other/ping", R::kNotFound, ""},
      {"POST", "/commands/%zz", R::kNotFound, ""},
      {"POST", "/commands/%2", R::kNotFound, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    R r = Match(c.method, c.target);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.command, c.command);
  }
}

// Whitespace around the header's value and between scheme and token is ignored, and the scheme may
// be in any letter case. The token itself must match exactly: "tOk", the longer "tok2" and the
// shorter "to" are all refused.
TEST_F(ServerTest, AuthorizationVariants) {
  struct {
    const char* auth;
    bool ok;
  } cases[] = {
      // The scheme in any letter case, then one or more spaces.
      {"Bearer tok", true},  {"  Bearer tok\t", true}, {"", false},
      {"bearer tok", true},  {"BEARER\ttok", true},    {"Bearer  tok", true},
      {"Bearer tOk", false}, {"Bearer tok2", false},   {"Bearer to", false},
      {"Basic tok", false},  {"Bearer ", false},       {"tok", false},
      {"Bearertok", false},  {"Bearer tok x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auth);
    Response r = Post("ping", "", c.auth);
    if (c.ok) {
      EXPECT_EQ(r.status, 200);
    } else {
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.body, "invalid token\n");
      EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
      // The whole list is compared, so an extra field, such as a CORS one for a request without an
      // Origin, would fail here.
      EXPECT_EQ(r.headers, (Headers{{"WWW-Authenticate", "Bearer"}}));
    }
  }
  // An empty token refuses everyone, also "Bearer " with nothing after it.
  ASSERT_TRUE(store.SetCredentials("acme", "h1", ""));
  EXPECT_EQ(Post("ping", "", "Bearer ").status, 401);
  // A changed token applies to the next request.
  ASSERT_TRUE(store.SetCredentials("acme", "h1", "new"));
  // The store is read for each request, so the old token stops working without a restart.
  EXPECT_EQ(Post("ping", "", "Bearer tok").status, 401);
  EXPECT_EQ(Post("ping", "", "Bearer new").status, 200);
}

// A command's failure is still HTTP 200: the envelope carries it in "code" and "error". A body
// that is no JSON object gives empty params but is kept word for word in raw_input. Keys come out
// sorted, as "a" before "b" shows, which lets the wanted text be compared as a string. A failure
// without a result repeats its message in "output", while one with an empty result keeps that
// result.
TEST_F(ServerTest, EnvelopeTable) {
  struct {
    const char* name;
    const char* cmd;
    std::string body;
    // The whole envelope without the newline that ends the answer; the loop adds it.
    std::string want;
  } cases[] = {
      {"empty body", "ping", "",
       R"({"input":{"command":"ping","params":{},"raw_input":""},"output":"now - pong"})"},
      {"array body", "ping", "[1,2]",
       R"({"input":{"command":"ping","params":{},"raw_input":"[1,2]"},"output":"now - pong"})"},
      {"not json", "ping", "hello",
       R"({"input":{"command":"ping","params":{},"raw_input":"hello"},"output":"now - pong"})"},
      {"null body", "ping", "null",
       R"({"input":{"command":"ping","params":{},"raw_input":"null"},"output":"now - pong"})"},
      {"params not an object, payload not a string", "echo", R"({"params":"x","payload":5})",
       R"({"input":{"command":"echo","params":{},"raw_input":"{\"params\":\"x\",\"payload\":5}"},)"
       R"("output":{"params":{},"payload":""}})"},
      {"params and payload", "echo",
       R"({"params":{"b":true,"a":9100,"n":null,"l":[1.5,"x"]},"payload":"QUJD","other":1})",
       R"({"input":{"command":"echo","params":{"a":9100,"b":true,"l":[1.5,"x"],"n":null},)"
       R"("raw_input":"{\"params\":{\"b\":true,\"a\":9100,\"n\":null,\"l\":[1.5,\"x\"]},)"
       R"(\"payload\":\"QUJD\",\"other\":1}"},)"
       R"("output":{"params":{"a":9100,"b":true,"l":[1.5,"x"],"n":null},"payload":"QUJD"}})"},
      {"angle brackets escaped", "echo", R"({"params":{"t":"<b>&"}})",
       R"({"input":{"command":"echo","params":{"t":"\u003cb\u003e\u0026"},)"
       R"("raw_input":"{\"params\":{\"t\":\"\u003cb\u003e\u0026\"}}"},)"
       R"("output":{"params":{"t":"\u003cb\u003e\u0026"},"payload":""}})"},
      {"invalid utf-8 inside a string is mended", "ping", "{\"params\":{\"t\":\"\xff\"}}",
       R"({"input":{"command":"ping","params":{"t":"�"},"raw_input":"{\"params\":{\"t\":\"\ufffd\"}}"},)"
       R"("output":"now - pong"})"},
      {"unknown command", "nope", "",
       R"({"code":"not_supported","error":"unknown command: nope","input":{"command":"nope","params":{},"raw_input":""},)"
       R"("output":"unknown command: nope"})"},
      {"failure without result", "fail", "",
       R"({"code":"internal","error":"it broke","input":{"command":"fail","params":{},"raw_input":""},)"
       R"("output":"it broke"})"},
      {"empty result stays with its error", "half", "",
       R"({"code":"internal","error":"printer offline","input":{"command":"half","params":{},"raw_input":""},)"
       R"("output":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = Post(c.cmd, c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(r.body, c.want + "\n");
  }
}

// A password is never echoed: not in "params", not in "raw_input" (whose
// text is then the body's JSON written afresh), whatever road the body
// took to the envelope.
TEST_F(ServerTest, ThePasswordIsMaskedInTheEcho) {
  // The first row has a space after a comma that is gone from the wanted raw_input, which shows
  // the text was written afresh. The last row has no password and keeps its space before the
  // closing brace. In the row with two "params" the later one wins, so the password is not in the
  // parsed params at all, yet the body's text still holds it and must not be echoed.
  struct {
    const char* name;
    std::string body;
    std::string want_input;
  } cases[] = {
      {"add_smb_printer's parameters",
       R"({"params":{"name":"S","password":"s3cret","server":"10.0.0.1"}, "payload":""})",
       R"({"command":"ping","params":{"name":"S","password":"***","server":"10.0.0.1"},)"
       R"("raw_input":"{\"params\":{\"name\":\"S\",\"password\":\"***\",\"server\":\"10.0.0.1\"},)"
       R"(\"payload\":\"\"}"})"},
      {"a key written with an escape", R"({"params":{"p\u0061ssword":"s3cret"}})",
       R"({"command":"ping","params":{"password":"***"},)"
       R"("raw_input":"{\"params\":{\"password\":\"***\"}}"})"},
      {"a password in params that were replaced by later ones",
       R"({"params":{"password":"s3cret"},"params":{"name":"S"}})",
       R"({"command":"ping","params":{"name":"S"},"raw_input":"{\"params\":{\"name\":\"S\"}}"})"},
      {"no password: the body as sent", R"({"params":{"name":"S"} })",
       R"({"command":"ping","params":{"name":"S"},"raw_input":"{\"params\":{\"name\":\"S\"} }"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = Post("ping", c.body);
    EXPECT_EQ(r.body, R"({"input":)" + c.want_input + R"(,"output":"now - pong"})" + "\n");
    // Looks through the whole answer, so a leak in a place the wanted text does not foresee is
    // found too.
    EXPECT_EQ(r.body.find("s3cret"), std::string::npos);
    // The same envelope as a command refused before the hub writes it.
    dispatch::CommandInput in = dispatch::ReadCommandInput(c.body);
    // Envelope is handed the body as sent, password included, so keeping it out of the echo is
    // Envelope's own work.
    Response refused = dispatch::Envelope("ping", in.params, hub::Outcome::Fail("refused"), c.body);
    EXPECT_EQ(refused.body.find("s3cret"), std::string::npos) << refused.body;
  }
}

// The brackets balance, so the body is well-formed JSON and only its depth of 100,000 is unusual.
// A parser that calls itself once a level could run out of stack on it. The command must still
// run, with the params dropped.
TEST_F(ServerTest, DeepNestingRunsWithEmptyParams) {
  std::string deep = R"({"params":{"x":)" + std::string(100000, '[') + std::string(100000, ']') +
                     "}}";
  Response r = Post("echo", deep);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("output":{"params":{},"payload":""})"), std::string::npos);
}

// A body that is not JSON still runs the command without parameters; a
// missing-parameter error then says why the parameter may be missing, and
// where the body goes wrong. Other errors and valid bodies are unchanged.
TEST_F(ServerTest, AMissingParameterNamesABodyThatIsNotJson) {
  // This handler reports the missing parameter itself, with kMissingParameter as the error's kind.
  // The "fail" row sends a broken body too, but its error gets no hint added.
  hub.Register("need",
               {std::vector<std::string>{"name"}, [](const hub::Params& p, const std::string&) {
                  if (p.contains("name")) return hub::Outcome::Ok(true);
                  return hub::Outcome::Fail(base::Error("missing required parameter: name",
                                                        base::ErrorKind::kMissingParameter));
                }});
  // Columns count from 1. In the trailing comma row the brace after the comma is the 25th
  // character. For "name=Bar" the column is 2 and not 1, since "n" could still begin null and only
  // the "a" rules that out. An empty body gets no hint, although it is not JSON either.
  struct {
    const char* name;
    const char* cmd;
    std::string body;
    std::string error;
  } cases[] = {
      {"trailing comma", "need", R"({"params":{"name":"Bar",}})",
       "missing required parameter: name (the request body is not valid JSON: line 1, column 25: "
       "unexpected '}'; expected string literal)"},
      {"single quotes", "need", R"({'params':{'name':'Bar'}})",
       "missing required parameter: name (the request body is not valid JSON: line 1, column 2: "
       "invalid literal; expected string literal)"},
      {"form-encoded", "need", "name=Bar",
       "missing required parameter: name (the request body is not valid JSON: line 1, column 2: "
       "invalid literal)"},
      {"empty body", "need", "", "missing required parameter: name"},
      {"valid JSON without the parameter", "need", R"({"params":{}})",
       "missing required parameter: name"},
      {"valid JSON that is no object", "need", "[1]", "missing required parameter: name"},
      {"valid body", "need", R"({"params":{"name":"Bar"}})", ""},
      {"other errors keep their words", "fail", "{,}", "it broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = Post(c.cmd, c.body);
    auto env = base::json::Parse(r.body);
    ASSERT_TRUE(env && env->is_object()) << r.body;
    const auto& o = env->as_object();
    const auto err = o.find("error");
    // A successful envelope has no "error" key; that counts as the empty text the valid row wants.
    EXPECT_EQ(err == o.end() ? "" : err->second.as_string(), c.error);
  }
}

// The route is settled before the token: the GET carries no token and still gets 405, not 401.
TEST_F(ServerTest, RouterAnswersAreNotLoggedOrAuthenticated) {
  Response not_allowed = srv->ServeHTTP("GET", "/commands/ping", "", "", "r");
  EXPECT_EQ(not_allowed.status, 405);
  EXPECT_EQ(not_allowed.allow, "POST");
  EXPECT_EQ(srv->ServeHTTP("POST", "/commands/a/b", "Bearer tok", "", "r").status, 404);
  // Must come before the Post below, which writes to the same recorder.
  EXPECT_TRUE(rec->Records().empty());
  Post("ping", "");
  ASSERT_FALSE(rec->Records().empty());
  // Being the first line also shows that the two router answers logged nothing late.
  EXPECT_EQ(rec->Lines()[0], "INFO HTTP request method=POST command=ping remote=127.0.0.1:1");
}

// The three attempts come in quick succession, so the throttle may hold back the later ones. The
// test therefore fixes only the first line, with nothing suppressed before it, and checks the
// others just for what they must not contain.
TEST_F(ServerTest, FailedAuthenticationIsLoggedWithoutWhatWasPresented) {
  for (const char* auth : {"Bearer s3cret-guess", "Bearer s3cret-guess2", ""}) {
    EXPECT_EQ(srv->ServeHTTP("POST", "/commands/ping", auth, "{}", "127.0.0.9:4242").status, 401);
  }
  const auto lines = rec->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "WARN Authentication failed remote=127.0.0.9:4242 suppressed=0");
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    // Not even the scheme may show up, as it would mean that the header's value had been written
    // out.
    EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("INFO HTTP request")) << line;
  }
}

// Note gives nullopt when the line is to be left out, otherwise the number left out since the last
// one logged. The times are passed in, so the test needs no sleeping.
TEST(LogThrottleTest, OneLineAnIntervalCountingTheRest) {
  using namespace std::chrono_literals;
  LogThrottle t(5s);
  // The clock's zero point: the very first note must be logged even at this time.
  const auto t0 = LogThrottle::Clock::time_point{};
  EXPECT_EQ(t.Note(t0), 0u);
  EXPECT_EQ(t.Note(t0 + 1s), std::nullopt);
  EXPECT_EQ(t.Note(t0 + 4999ms), std::nullopt);
  // Exactly 5 s after the last line is enough, and the notes at 1 s and 4,999 ms make the 2.
  EXPECT_EQ(t.Note(t0 + 5s), 2u);
  // Only 4 s after the line logged at 5 s: the interval runs from the last logged line. This one
  // is the 1 counted at 60 s.
  EXPECT_EQ(t.Note(t0 + 9s), std::nullopt);
  EXPECT_EQ(t.Note(t0 + 60s), 1u);
  EXPECT_EQ(t.Note(t0 + 120s), 0u);
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// Browsers: only the allowed origins are served, and a foreign page is
// refused before the token or the command is looked at.
TEST_F(ServerTest, OriginsAreServedOnlyFromTheList) {
  // The settings differ from what the requests send on purpose: one has a trailing slash, the
  // other a capital letter.
  ASSERT_TRUE(store.SetAllowedOrigins({"http://127.0.0.1:8081/", "https://Shop.example"}));
  LogThrottle throttle;
  struct Case {
    const char* name;
    const char* method;
    std::optional<std::string_view> origin;
    const char* auth;
    bool private_network;
    int status;  // 0: admitted
    // For an admitted row these are the answer_headers. For a refusal or a preflight an empty list
    // means that the fields are not compared, except at 403, where there must be none.
    Headers headers;
  };
  // The origin goes back as the request wrote it, without the slash of the setting. Header lists
  // are compared in order, so in the 401 row WWW-Authenticate has to come before these two.
  const Headers answer{{"Access-Control-Allow-Origin", "http://127.0.0.1:8081"},
                       {"Vary", "Origin"}};
  const Case cases[] = {
      {"preflight, allowed",
       "OPTIONS",
       "http://127.0.0.1:8081",
       "",
       false,
       204,
       {{"Access-Control-Allow-Origin", "http://127.0.0.1:8081"},
        {"Access-Control-Allow-Methods", "POST"},
        {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
        {"Access-Control-Max-Age", "600"},
        {"Vary", "Origin"}}},
      {"preflight asking for the private network",
       "OPTIONS",
       "http://127.0.0.1:8081",
       "",
       true,
       204,
       {{"Access-Control-Allow-Origin", "http://127.0.0.1:8081"},
        {"Access-Control-Allow-Methods", "POST"},
        {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
        {"Access-Control-Max-Age", "600"},
        {"Access-Control-Allow-Private-Network", "true"},
        {"Vary", "Origin"}}},
      {"letter case of the setting", "OPTIONS", "https://shop.example", "", false, 204, {}},
      {"preflight, other origin", "OPTIONS", "http://127.0.0.1:8082", "", false, 403, {}},
      {"preflight, other port", "OPTIONS", "http://127.0.0.1", "", false, 403, {}},
      {"OPTIONS without Origin is no preflight", "OPTIONS", std::nullopt, "", false, 405, {}},
      {"request, allowed, with token", "POST", "http://127.0.0.1:8081", "Bearer tok", false, 0,
       answer},
      {"request, allowed, no token",
       "POST",
       "http://127.0.0.1:8081",
       "",
       false,
       401,
       {{"WWW-Authenticate", "Bearer"}, answer[0], answer[1]}},
      {"request, other origin, good token",
       "POST",
       "http://evil.example",
       "Bearer tok",
       false,
       403,
       {}},
      {"request, origin null", "POST", "null", "Bearer tok", false, 403, {}},
      {"request without Origin (not a browser)", "POST", std::nullopt, "Bearer tok", false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // By position: method, target, authorization, framing_ok, content_length and remote.
    RequestHead head{c.method, "/commands/ping", c.auth, true, 0, "127.0.0.1:1"};
    head.origin = c.origin;
    head.private_network = c.private_network;
    Admission a = Admit(store, head, 1024, throttle);
    if (c.status == 0) {
      EXPECT_EQ(a.command, "ping");
      EXPECT_EQ(a.answer_headers, c.headers);
      continue;
    }
    // A preflight's 204 travels in refusal as well: it ends the request without a command.
    EXPECT_FALSE(a.command);
    EXPECT_EQ(a.refusal.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(a.refusal.body, "origin not allowed\n");
      EXPECT_EQ(a.refusal.headers, Headers{});  // no CORS field for a foreign origin
    } else if (!c.headers.empty()) {
      EXPECT_EQ(a.refusal.headers, c.headers);
    }
  }
  // The environment's list replaces the file's.
  config::Store env_store{dir / "conf.json", [](const char* name) {
                            // Takes the place of the environment: this name has a list, every
                            // other name reads as empty.
                            return std::string(name) == "HUB_ALLOWED_ORIGINS"
                                       ? "http://a.test, http://b.test"
                                       : std::string();
                          }};
  // The space after the comma is not part of the second origin.
  EXPECT_EQ(env_store.GetAllowedOrigins(),
            (std::vector<std::string>{"http://a.test", "http://b.test"}));
  // Without a list every browser is refused.
  ASSERT_TRUE(store.SetAllowedOrigins({}));
  // The same origin and token were admitted in the table above, so the 403 can only come from the
  // emptied list.
  RequestHead head{"POST", "/commands/ping", "Bearer tok", true, 0, "127.0.0.1:1"};
  head.origin = "http://127.0.0.1:8081";
  EXPECT_EQ(Admit(store, head, 1024, throttle).refusal.status, 403);
}

// Also shows that the built-in text parses as JSON and has the top-level "openapi" key.
TEST_F(ServerTest, OpenApiDocumentNeedsNoToken) {
  Response r = srv->ServeHTTP("GET", "/openapi.json", "", "", "127.0.0.1:1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  auto doc = base::json::Parse(r.body);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->as_object().contains("openapi"));
  // The path exists but takes only GET, so this is 405 and not 404, again without a token.
  EXPECT_EQ(srv->ServeHTTP("POST", "/openapi.json", "", "", "127.0.0.1:1").status, 405);
}

}  // namespace
}  // namespace server
