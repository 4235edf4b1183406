/*
 * Tests the command endpoint at three depths: helper functions on tables, whole requests passed to
 * ServeHTTP without a socket, and a listening server driven by real client connections on the
 * loopback address. The fixtures build on one another: the first owns the log recorder, store, hub
 * and server, the second adds a serving thread and its port, the third a print command held at a
 * gate. Tests and server run on different threads and meet through promises, condition variables
 * and polled conditions, not fixed sleeps. Test commands capture locals or fixture members by
 * reference, so each must have returned before what it captured is destroyed; the live teardown
 * therefore shuts down first and then waits for the connections.
 */
#include "server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/eventually.h"
#include "support/http_client.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace server {
namespace {
using base::json::Value;
using hub::Outcome;
using hub::Params;
using testsupport::HttpClient;
using testsupport::PostRequest;

TEST(NormalizeAddrTest, Table) {
  struct {
    std::string host;
    std::int64_t port;
    std::string want;
  } cases[] = {
      {"127.0.0.1", 8080, "127.0.0.1:8080"}, {"127.0.0.1:9000", 8080, "127.0.0.1:9000"},
      {"0.0.0.0", 5000, "0.0.0.0:5000"},     {"::1", 5000, "::1"},
      {"[::1]:7000", 5000, "[::1]:7000"},    {"", 5000, ":5000"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeAddr(c.host, c.port), c.want) << c.host;
}

// The path is split into segments before it is decoded: "a%2Fb" is one segment that becomes the
// command "a/b", while a literal "a/b" is two segments and not found. The path is also judged
// before the method, so "GET /commands/" is not found rather than a wrong method. A query is cut
// off, and an escape that is cut short or not hexadecimal matches nothing.
TEST(RouteTest, Table) {
  using R = Server::Route;
  struct {
    const char* method;
    const char* target;
    R::Kind kind;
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
    R r = Server::Match(c.method, c.target);
    EXPECT_EQ(r.kind, c.kind);
    // Compared for refusals as well: a route that is no command must leave the command empty.
    EXPECT_EQ(r.command, c.command);
  }
}

// A server over a private store holding token "tok", with a hub that knows
// "ping" and a few test commands.
class ServerTest : public ::testing::Test {
 protected:
  // The server already exists when this runs, as a member initialiser made it. Token and commands
  // still take effect, because the server refers to this store and this hub and looks into them on
  // each request.
  void SetUp() override {
    rec = testsupport::LogRecorder::Install();
    ASSERT_TRUE(store.SetCredentials("acme", "h1", "tok"));
    hub.Register("ping", {std::nullopt, [](const Params&, const std::string&) {
                            return Outcome::Ok("now - pong");
                          }});
    // Hands back what the hub passed in, so a test can read from the answer which params and
    // payload were taken out of the body.
    hub.Register("echo",
                 {std::nullopt, [](const Params& p, const std::string& payload) {
                    return Outcome::Ok(base::json::Record{{"params", p}, {"payload", payload}});
                  }});
    // An error without a result: the envelope then repeats the error's text as its output. Compare
    // "half" below.
    hub.Register("fail", {std::nullopt, [](const Params&, const std::string&) {
                            return Outcome::Fail("it broke");
                          }});
    // An error together with a result that happens to be empty. The output must stay "" here and
    // not be replaced by the error's text, as it is for "fail".
    hub.Register("half", {std::nullopt, [](const Params&, const std::string&) {
                            return Outcome{Value(""), base::Error("printer offline")};
                          }});
  }
  void TearDown() override { rec->Uninstall(); }

  // Takes the whole request path, token check and logging included, on the calling thread. The
  // fixed remote turns up again in the expected log lines.
  Response Post(const std::string& cmd, const std::string& body,
                const std::string& auth = "Bearer tok") {
    return srv->ServeHTTP("POST", "/commands/" + cmd, auth, body, "127.0.0.1:1");
  }

  // The order of these members matters: the store's initialiser uses dir, and the server refers to
  // hub and store. They are destroyed in reverse order, so the server goes first and the directory
  // outlives the store.
  std::shared_ptr<testsupport::LogRecorder> rec;
  testsupport::TempDir dir;
  config::Store store{dir / "conf.json", [](const char*) { return std::string(); }};
  hub::Hub hub{"acme", "h1"};
  std::unique_ptr<Server> srv = Server::New(hub, store);
};

// Blanks around the whole value are ignored, but inside it the match is exact: the scheme is
// case-sensitive and one single space follows it. "tok2" and "to" are one byte longer and one byte
// shorter than the token, which catches a comparison that stops at the shorter length.
TEST_F(ServerTest, AuthorizationVariants) {
  struct {
    const char* auth;
    bool ok;
  } cases[] = {
      {"Bearer tok", true},   {"  Bearer tok\t", true}, {"", false},
      {"bearer tok", false},  {"Bearer  tok", false},   {"Bearer tOk", false},
      {"Bearer tok2", false}, {"Bearer to", false},     {"Basic tok", false},
      {"Bearer ", false},     {"tok", false},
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
    }
  }
  // An empty token refuses everyone, also "Bearer " with nothing after it.
  ASSERT_TRUE(store.SetCredentials("acme", "h1", ""));
  EXPECT_EQ(Post("ping", "", "Bearer ").status, 401);
  // A changed token applies to the next request.
  ASSERT_TRUE(store.SetCredentials("acme", "h1", "new"));
  EXPECT_EQ(Post("ping", "", "Bearer tok").status, 401);
  EXPECT_EQ(Post("ping", "", "Bearer new").status, 200);
}

// Whatever becomes of the command, the HTTP status is 200; a failure shows only in the envelope's
// "error", which is absent on success. A body that gives no usable params or payload does not stop
// the command: they become {} and "", and raw_input still shows what was sent.
TEST_F(ServerTest, EnvelopeTable) {
  struct {
    const char* name;
    const char* cmd;
    std::string body;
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
       R"({"error":"unknown command: nope","input":{"command":"nope","params":{},"raw_input":""},)"
       R"("output":"unknown command: nope"})"},
      {"failure without result", "fail", "",
       R"({"error":"it broke","input":{"command":"fail","params":{},"raw_input":""},)"
       R"("output":"it broke"})"},
      {"empty result stays with its error", "half", "",
       R"({"error":"printer offline","input":{"command":"half","params":{},"raw_input":""},)"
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

// The body holds 100000 nested arrays, about 200 KB, well-formed but far deeper than a parser that
// recurses per level could follow without exhausting its stack. It must be handled like an
// unreadable body: the command runs with empty params. Only the output part is searched for, since
// raw_input echoes the whole body.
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
  // The error's kind, not its text, marks it as a missing parameter, and only such an error gets
  // the remark about the body. "fail" with the equally broken body "{,}" therefore keeps its plain
  // "it broke".
  hub.Register("need", {std::vector<std::string>{"name"}, [](const Params& p, const std::string&) {
                          if (p.contains("name")) return Outcome::Ok(true);
                          return Outcome::Fail(base::Error("missing required parameter: name",
                                                           base::ErrorKind::kMissingParameter));
                        }});
  // Columns count from 1 and point at the character that broke the parse. In the trailing comma
  // case the comma is character 24 and the brace after it 25. In "name=Bar" the n could still
  // begin null, so the fault lies at the a in column 2.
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
    // Must end the test at once, since the lines below dereference the parsed value.
    ASSERT_TRUE(env && env->is_object()) << r.body;
    const auto& o = env->as_object();
    // A successful envelope has no "error" at all; reading that as an empty string lets the
    // success row share the comparison with the failures.
    const auto err = o.find("error");
    EXPECT_EQ(err == o.end() ? "" : err->second.as_string(), c.error);
  }
}

// The GET carries no token and still gets 405, not 401, so routing comes before the token check.
// Both refusals leave the log empty; the accepted ping afterwards proves that the recorder was
// listening all along.
TEST_F(ServerTest, RouterAnswersAreNotLoggedOrAuthenticated) {
  Response not_allowed = srv->ServeHTTP("GET", "/commands/ping", "", "", "r");
  EXPECT_EQ(not_allowed.status, 405);
  EXPECT_EQ(not_allowed.allow, "POST");
  EXPECT_EQ(srv->ServeHTTP("POST", "/commands/a/b", "Bearer tok", "", "r").status, 404);
  EXPECT_TRUE(rec->Records().empty());
  Post("ping", "");
  ASSERT_FALSE(rec->Records().empty());
  EXPECT_EQ(rec->Lines()[0], "INFO HTTP request method=POST command=ping remote=127.0.0.1:1");
}

// The first failure is due a line at once, with nothing suppressed before it; the others fall
// within the throttle's interval and are normally only counted. The throttle runs on the real
// clock, so a very slow run could log another line. That is why only the first line is compared in
// full and the rest are searched for what must not appear.
TEST_F(ServerTest, FailedAuthenticationIsLoggedWithoutWhatWasPresented) {
  for (const char* auth : {"Bearer s3cret-guess", "Bearer s3cret-guess2", ""}) {
    EXPECT_EQ(srv->ServeHTTP("POST", "/commands/ping", auth, "{}", "127.0.0.9:4242").status, 401);
  }
  const auto lines = rec->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "WARN Authentication failed remote=127.0.0.9:4242 suppressed=0");
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("INFO HTTP request")) << line;
  }
}

TEST(LogThrottleTest, OneLineAnIntervalCountingTheRest) {
  using namespace std::chrono_literals;
  LogThrottle t(5s);
  // The same value that the throttle's last line time starts with. The first event must get its
  // line all the same, so the throttle cannot tell "no line yet" from the time alone.
  const auto t0 = LogThrottle::Clock::time_point{};
  EXPECT_EQ(t.Note(t0), 0u);
  EXPECT_EQ(t.Note(t0 + 1s), std::nullopt);
  EXPECT_EQ(t.Note(t0 + 4999ms), std::nullopt);
  // Exactly one interval after the first line is enough. The 2 are the events at 1s and 4.999s;
  // the event that gets the line is not counted. The interval now runs from 5s, so the event at 9s
  // is held back and reported at 60s as 1, and at 120s nothing is left to report.
  EXPECT_EQ(t.Note(t0 + 5s), 2u);
  EXPECT_EQ(t.Note(t0 + 9s), std::nullopt);
  EXPECT_EQ(t.Note(t0 + 60s), 1u);
  EXPECT_EQ(t.Note(t0 + 120s), 0u);
}

// ---------------------------------------------------------------------------
// Over real sockets.

class LiveServerTest : public ServerTest {
 protected:
  // Replaces the fixture's server, which has never listened, by one with the given limits. Tests
  // register their commands before calling this, while no serving thread is using the hub yet.
  void Start(Limits limits = {}) {
    srv = Server::New(hub, store, limits);
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    // ListenAndServe blocks until the server ends, hence the thread of its own; its result stays
    // in the future for tests that check why serving ended.
    serving = std::async(std::launch::async, [this] { return srv->ListenAndServe("127.0.0.1:0"); });
    // Wait for the listener (a condition, polled).
    while (srv->Addr().empty()) {
      // Paces the polling by a millisecond and also watches the serving thread: if ListenAndServe
      // has already returned, no address will ever appear and the loop would not end.
      ASSERT_NE(serving.wait_for(std::chrono::milliseconds(1)), std::future_status::ready);
    }
    port = static_cast<std::uint16_t>(std::stoi(srv->Addr().substr(srv->Addr().rfind(':') + 1)));
  }
  // Shutdown comes first because it is what makes ListenAndServe return; waiting on the serving
  // thread before it would hang. The log recorder is removed last, when the server's threads have
  // finished with it.
  void TearDown() override {
    if (srv) {
      (void)srv->Shutdown();
      srv->WaitConnectionsEnded();  // their commands use this test's hub
    }
    // Not valid when the test never called Start, or has already taken the result with get().
    if (serving.valid()) serving.wait();
    ServerTest::TearDown();
  }
  // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
  // that returns one. After a failed connect the caller still gets a client, and its next exchange
  // fails.
  std::unique_ptr<HttpClient> Connect() {
    auto c = std::make_unique<HttpClient>();
    EXPECT_TRUE(c->Connect("127.0.0.1", port));
    return c;
  }

  // Reads the 503 that refuses a connection past a limit, and its close.
  void ExpectRefused(HttpClient& c) {
    // Nothing is sent before reading: the refusal comes on connecting, without waiting for a
    // request.
    auto r = c.Read();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 503);
    EXPECT_FALSE(r->keep_alive);
    EXPECT_TRUE(c.WaitClosed());
  }
  int LinesStartingWith(std::string_view prefix) {
    int n = 0;
    for (const std::string& line : rec->Lines())
      if (line.starts_with(prefix)) ++n;
    return n;
  }
  // Ends the last of held and, once the server has seen it end, serves a
  // new connection in its place.
  void ExpectAPlaceComesFree(std::vector<std::unique_ptr<HttpClient>>& held) {
    // Counted before the client is destroyed, because the server may notice the close at any
    // moment after it. The wait below is needed too: until the server has seen the connection end,
    // its place is still taken and a new connection could be refused.
    const std::size_t open = srv->OpenConnections();
    held.pop_back();
    while (srv->OpenConnections() >= open) std::this_thread::yield();
    auto again = Connect()->Post("/commands/ping", "Bearer tok", "");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
  }

  std::future<base::Status> serving;
  std::uint16_t port = 0;
};

// The command runs on the thread that read its request, so the pings are answered only if the
// event loop has moved on to another thread (on Windows it never left its own). Once "entered" is
// set, the command is surely running and not merely sent.
TEST_F(LiveServerTest, ABlockedCommandDelaysNoOtherRequest) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  // Refers to the promises above, which are destroyed before TearDown runs. The test therefore
  // reads this command's answer before it ends. A promise can be set only once, so the command may
  // be called only once per test.
  hub.Register("block", {std::nullopt, [&](const Params&, const std::string&) {
                           entered.set_value();
                           released.wait();
                           return Outcome::Ok("done");
                         }});
  Start();
  auto a = Connect();
  // SendRaw returns without waiting for an answer; Post would block here until the command is
  // released.
  ASSERT_TRUE(a->SendRaw(PostRequest("/commands/block", "Bearer tok", "")));
  entered.get_future().wait();
  // While block holds its thread, other connections are served, repeatedly.
  auto b = Connect();
  for (int i = 0; i < 3; ++i) {
    auto r = b->Post("/commands/ping", "Bearer tok", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("now - pong"), std::string::npos);
  }
  release.set_value();
  auto r = a->Read();
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find(R"("output":"done")"), std::string::npos);
}

TEST_F(LiveServerTest, ShutdownClosesIdleAndBusyConnectionsAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  hub.Register("block", {std::nullopt, [&, released](const Params&, const std::string&) {
                           entered.set_value();
                           released.wait();
                           return Outcome::Ok("late");
                         }});
  Start();
  auto idle = Connect();
  auto r = idle->Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->keep_alive);
  auto busy = Connect();
  ASSERT_TRUE(busy->SendRaw(PostRequest("/commands/block", "Bearer tok", "")));
  // Without this wait, Shutdown could come before the command has started, and the busy case would
  // go untested.
  entered.get_future().wait();

  // Returns while "block" is still waiting: Shutdown closes connections but does not wait for
  // commands.
  ASSERT_TRUE(srv->Shutdown());
  EXPECT_TRUE(idle->WaitClosed());
  EXPECT_TRUE(busy->WaitClosed());
  base::Status st = serving.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsServerClosed(st.error()));
  HttpClient late;
  EXPECT_FALSE(late.Connect("127.0.0.1", port));
  // The command finishes after the server has closed; nothing breaks.
  release.set_value();
  // Also keeps "entered", which the command refers to, alive until the command has returned.
  srv->WaitConnectionsEnded();
}

// Sizes sit right at the limit of 1000. The plain body declares 1001 and can be refused on its
// head alone. The chunked one declares no total: its first chunk, hex 3e8, is exactly 1000 bytes
// and fits, and the single byte of the second goes past.
TEST_F(LiveServerTest, RefusesBadRequestsAndKeepsServing) {
  Limits limits;
  limits.max_body = 1000;
  Start(limits);
  struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"body over the limit", PostRequest("/commands/ping", "Bearer tok", std::string(1001, 'x')),
       413},
      {"chunked body over the limit",
       "POST /commands/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n"
       "Transfer-Encoding: chunked\r\n\r\n3e8\r\n" +
           std::string(1000, 'x') + "\r\n1\r\nx\r\n0\r\n\r\n",
       413},
      {"bad chunk",
       "POST /commands/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n"
       "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       400},
      {"garbage head", "HELLO\r\n\r\n", 400},
      {"no token, body unread", PostRequest("/commands/ping", "", "{}"), 401},
      {"wrong method", "GET /commands/ping HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"two segments", PostRequest("/commands/a/b", "Bearer tok", ""), 404},
      {"a coding other than chunked",
       "POST /commands/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n"
       "Transfer-Encoding: gzip\r\n\r\nabc",
       400},
      {"chunked after another coding",
       "POST /commands/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n"
       "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection for each case, since a refusal may close the one it was sent on.
    auto conn = Connect();
    ASSERT_TRUE(conn->SendRaw(c.request));
    auto r = conn->Read();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, c.status);
    if (c.status == 405) {
      EXPECT_EQ(r->headers["allow"], "POST");
    }
    if (c.status != 200) {
      EXPECT_EQ(r->headers["x-content-type-options"], "nosniff");
    }
  }
  // Exactly the limit is still accepted, and the server has survived all the refusals. The blanks
  // are no valid JSON, which does not matter to ping.
  auto ok = Connect()->Post("/commands/ping", "Bearer tok", std::string(1000, ' '));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(LiveServerTest, IdleConnectionWithoutARequestIsClosed) {
  Limits limits;
  // With a single connection the server is nowhere near crowded, so this deadline applies and not
  // the crowded one.
  limits.head_timeout = std::chrono::milliseconds(50);
  Start(limits);
  auto silent = Connect();
  EXPECT_TRUE(silent->WaitClosed());
}

TEST_F(LiveServerTest, ATricklingBodyIsBoundedByItsTotalTime) {
  Limits limits;
  limits.body_idle_timeout = std::chrono::minutes(10);  // longer than the client waits
  limits.body_timeout = std::chrono::milliseconds(100);
  Start(limits);
  auto c = Connect();
  // The head is complete, so the head deadline is met; of the 100 bytes declared only one arrives.
  // With the idle limit at ten minutes, only the limit on the whole body can close the connection
  // in time.
  ASSERT_TRUE(
      c->SendRaw("POST /commands/echo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n"
                 "Content-Length: 100\r\n\r\n{"));
  EXPECT_TRUE(c->WaitClosed());
}

TEST_F(LiveServerTest, ConnectionsPastTheCapAreRefusedAndLogged) {
  Limits limits;
  limits.max_connections = 2;
  Start(limits);
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(Connect());
    // A client's connect can succeed before the server has accepted it; an answered request proves
    // that the server counts this connection.
    auto r = held.back()->Post("/commands/ping", "Bearer tok", "");  // now surely open
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  for (int i = 0; i < 3; ++i) ExpectRefused(*Connect());
  // Logged once for the burst, not once a connection.
  EXPECT_EQ(LinesStartingWith("ERROR Connection limit reached"), 1);
  // The line is written at the first refusal, so it says refused=1; the other two are only counted
  // for a later line.
  EXPECT_THAT(rec->Lines(),
              ::testing::Contains("ERROR Connection limit reached limit=2 refused=1"));

  // A place that comes free is taken again.
  ExpectAPlaceComesFree(held);
}

TEST_F(LiveServerTest, APeerPastItsShareIsRefusedWhileItsOpenConnectionsServe) {
  Limits limits;
  limits.max_per_peer = 3;
  Start(limits);
  auto kept = Connect();  // the web service's keep-alive connection
  auto r = kept->Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  std::vector<std::unique_ptr<HttpClient>> idle;
  // These two send nothing and count all the same: with the kept connection they fill the share of
  // 3.
  for (int i = 0; i < 2; ++i) idle.push_back(Connect());
  for (int i = 0; i < 2; ++i) ExpectRefused(*Connect());
  // The connections already open are untouched.
  for (int i = 0; i < 2; ++i) {
    r = kept->Post("/commands/ping", "Bearer tok", "");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
  }
  // Another address is another peer.
  HttpClient other;
  ASSERT_TRUE(other.Connect("127.0.0.1", port, "127.0.0.2"));
  r = other.Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  // Logged once for the burst.
  EXPECT_EQ(LinesStartingWith("WARN Peer connection limit reached"), 1);
  // The remote is given without its port, because the limit goes by address, and open=3 leaves out
  // the refused connection itself.
  EXPECT_THAT(rec->Lines(),
              ::testing::Contains(
                  "WARN Peer connection limit reached remote=127.0.0.1 open=3 limit=3 refused=1"));
  // A connection that ends gives its place back.
  ExpectAPlaceComesFree(idle);
}

TEST_F(LiveServerTest, WhenCrowdedASilentNewConnectionGetsTheShortDeadline) {
  Limits limits;
  limits.max_connections = 4;  // crowded from the third connection on
  // Far longer than the client waits, so if the late connection is closed, only the crowded
  // deadline can have done it.
  limits.head_timeout = std::chrono::minutes(10);
  limits.crowded_head_timeout = std::chrono::milliseconds(50);
  Start(limits);
  auto early = Connect();  // silent while there is room: head_timeout
  auto kept = Connect();
  auto r = kept->Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto late = Connect();  // silent, and the third: the short deadline
  EXPECT_TRUE(late->WaitClosed());
  // The one that came first has waited longer than the late one did and is
  // still served, and so is the kept-alive one.
  r = early->Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  r = kept->Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
}

// A ping whose head is exactly size bytes, in fields of field bytes (the
// last one takes up the rest).
std::string PingWithHeadOf(std::size_t size, std::size_t field) {
  // These fixed lines take 85 bytes. The size asked for must leave room beyond them for the last
  // field and the blank line; the subtractions below are unsigned and would wrap round to huge
  // values otherwise.
  std::string head =
      "POST /commands/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n"
      "Content-Length: 0\r\n";
  constexpr std::size_t kFieldFrame = 5;  // "f: " and CRLF
  // The 2 is the blank line that ends the head. Stopping while less than two fields' worth is left
  // gives the last field at least field bytes, so its own subtraction cannot go below zero. For
  // size 16384 and field 6, 16297 bytes remain: 2715 fields of 6 bytes, then a last one of 7.
  while (size - head.size() - 2 >= 2 * field) {
    head += "f: " + std::string(field - kFieldFrame, 'v') + "\r\n";
  }
  head += "g: " + std::string(size - head.size() - 2 - kFieldFrame, 'v') + "\r\n\r\n";
  return head;
}

// Each shape is tried at the limit and one byte past it: thousands of tiny fields, hundreds of
// middling ones, and one that fills the head. A count that left out names, separators or line ends
// would be furthest off with the tiny fields.
TEST_F(LiveServerTest, TheHeadLimitCountsEveryByteOfTheHead) {
  Start();
  struct {
    std::size_t field;
    std::size_t size;
    int status;
  } cases[] = {
      {6, kMaxHeadBytes, 200},
      {6, kMaxHeadBytes + 1, 431},
      {40, kMaxHeadBytes, 200},
      {40, kMaxHeadBytes + 1, 431},
      {kMaxHeadBytes, kMaxHeadBytes, 200},
      {kMaxHeadBytes, kMaxHeadBytes + 1, 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("fields of " + std::to_string(c.field) + ", head of " + std::to_string(c.size));
    const std::string request = PingWithHeadOf(c.size, c.field);
    ASSERT_EQ(request.size(), c.size);
    auto conn = Connect();
    ASSERT_TRUE(conn->SendRaw(request));
    auto r = conn->Read();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, c.status);
  }
}

// Every command worker waits on a printer: the next long command waits its
// turn and is not lost, and ping still answers meanwhile.
TEST_F(LiveServerTest, PingAnswersWhileEveryWorkerWaits) {
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool release = false;
  // Registered without a queue, so each call holds a worker of its own for as long as it waits;
  // PrinterQueueTest shows the other case. Waiting on cv gives up the mutex, which lets the next
  // call in to be counted.
  hub.Register("slow_print", {std::nullopt, [&](const Params&, const std::string&) {
                                std::unique_lock lock(mu);
                                ++entered;
                                cv.notify_all();
                                cv.wait(lock, [&] { return release; });
                                return Outcome::Ok("printed");
                              }});
  Limits limits;
  // The 65 prints and the ping make 66 connections from one address, more than the default share
  // of 64.
  limits.max_per_peer = kCommandWorkers + 8;  // every client here is 127.0.0.1
  Start(limits);
  std::vector<std::unique_ptr<HttpClient>> prints;
  for (int i = 0; i < kCommandWorkers + 1; ++i) {
    prints.push_back(Connect());
    ASSERT_TRUE(prints.back()->SendRaw(PostRequest("/commands/slow_print", "Bearer tok", "")));
  }
  {
    std::unique_lock lock(mu);
    // One more print is sent than there are workers, so the count stops at 64 until the release.
    cv.wait(lock, [&] { return entered == kCommandWorkers; });
  }
  auto ping = Connect()->Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(entered, kCommandWorkers);  // the last one waits for a worker
    release = true;
    cv.notify_all();
  }
  // All 65 are read, so the print that found no worker must have been kept and run later. Reading
  // them also ensures that no command still uses the locals above.
  for (auto& p : prints) {
    auto r = p->Read();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_NE(r->body.find(R"("output":"printed")"), std::string::npos);
  }
}

// A "print" command whose jobs queue by the printer named in params; a job
// for printer "A" waits until the test opens the gate. Counts the jobs run
// and the most that ran at once for one printer.
class PrinterQueueTest : public LiveServerTest {
 protected:
  void SetUp() override {
    LiveServerTest::SetUp();
    hub::CommandMeta print;
    // The job counts as running while it waits at the gate, and that wait gives up the mutex. A
    // second job let in for the same printer would thus be seen and raise "most" to 2. The gate
    // stays open once opened, so later jobs for A pass straight through.
    print.Fn = [this](const Params& p, const std::string&) {
      const std::string name = p.at("name").as_string();
      std::unique_lock lock(mu);
      ++ran[name];
      ++running[name];
      most[name] = std::max(most[name], running[name]);
      cv.notify_all();
      if (name == "A") cv.wait(lock, [&] { return open; });
      --running[name];
      return Outcome::Ok("printed " + name);
    };
    // Depends on params alone, so a job's queue is known before the job runs. Jobs for the same
    // printer get equal values and wait behind one another; the bare name is what the log lines
    // show as printer=A.
    print.Queue = [](const Params& p) {
      return hub::JobQueue{"printer " + p.at("name").as_string(), p.at("name").as_string()};
    };
    hub.Register("print", std::move(print));
  }
  // The name goes into the JSON as it is, so it must need no escaping.
  static std::string Job(const std::string& printer) {
    return PostRequest("/commands/print", "Bearer tok",
                       R"({"params":{"name":")" + printer + "\"}}");
  }
  // Returns once a job is inside the command, past its queue and holding a worker, not merely
  // sent.
  void WaitRunning(const std::string& printer) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return running[printer] > 0; });
  }
  void OpenGate() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  int Ran(const std::string& printer) {
    std::lock_guard lock(mu);
    return ran[printer];
  }
  // Requests for print the server has read (admitted and logged).
  std::size_t PrintsRead() {
    std::size_t n = 0;
    // Matches the "HTTP request" line only: the lines about dropped or cut jobs say cmd=print, not
    // command=print.
    for (const auto& line : rec->Lines()) n += line.find("command=print") != std::string::npos;
    return n;
  }
  bool Logged(const std::string& line) {
    const auto lines = rec->Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The gate must open first. The base teardown waits for running commands to end, and a job still
  // held at the gate never would; DrainCutsShortAJobPastItsGrace leaves one there.
  void TearDown() override {
    OpenGate();
    LiveServerTest::TearDown();
  }

  // Guards the gate and the three counters, which the server's worker threads and the test share.
  // The accessors lock even to read, because looking up a printer in the maps may insert it.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::map<std::string, int> ran, running, most;
};

// More jobs for a stuck printer than there are workers: they wait in its
// queue, one runs at a time, and another printer's job is answered.
TEST_F(PrinterQueueTest, AStuckPrinterHoldsOnlyItsOwnJobs) {
  Limits limits;
  limits.max_per_peer = kCommandWorkers + 8;  // every caller here is 127.0.0.1
  Start(limits);
  std::vector<std::unique_ptr<HttpClient>> stuck;
  // 70 jobs against 64 workers: if each waiting job held a worker, none would be left for printer
  // B below.
  for (int i = 0; i < kCommandWorkers + 6; ++i) {
    stuck.push_back(Connect());
    ASSERT_TRUE(stuck.back()->SendRaw(Job("A")));
  }
  WaitRunning("A");
  auto b = Connect()->Post("/commands/print", "Bearer tok", R"({"params":{"name":"B"}})");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_NE(b->body.find(R"("output":"printed B")"), std::string::npos);
  OpenGate();
  for (auto& c : stuck) {
    auto r = c->Read();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_NE(r->body.find(R"("output":"printed A")"), std::string::npos);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(ran["A"], kCommandWorkers + 6);
  // One at a time although 64 workers were free for them: the queue sets the limit, not the pool.
  EXPECT_EQ(most["A"], 1);
}

TEST_F(PrinterQueueTest, AJobWhoseCallerHasGoneIsNeverStarted) {
  Start();
  auto first = Connect();
  ASSERT_TRUE(first->SendRaw(Job("A")));
  WaitRunning("A");
  auto gone = Connect();
  ASSERT_TRUE(gone->SendRaw(Job("A")));
  // The second job must have been read before its caller leaves; otherwise the connection might
  // end with no job queued, and nothing would be dropped.
  ASSERT_TRUE(testsupport::Eventually([&] { return PrintsRead() == 2; }));
  gone.reset();  // the caller gives up while its job waits
  OpenGate();
  ASSERT_TRUE(first->Read());
  // A job after it runs, so the one between has had its turn.
  auto last = Connect()->Post("/commands/print", "Bearer tok", R"({"params":{"name":"A"}})");
  ASSERT_TRUE(last);
  // The first and the last job. A third run would mean that the abandoned one had been printed.
  EXPECT_EQ(Ran("A"), 2);
  EXPECT_TRUE(Logged("WARN Job dropped cmd=print printer=A reason=\"the caller has gone\""));
}

// Drain: the idle connection and the waiting job's go at once, unanswered;
// the running job finishes and is answered, with the connection closed.
TEST_F(PrinterQueueTest, DrainAnswersStartedJobsAndDropsWaitingOnes) {
  Start();
  auto idle = Connect();
  ASSERT_TRUE(idle->Post("/commands/ping", "Bearer tok", ""));
  auto running = Connect();
  ASSERT_TRUE(running->SendRaw(Job("A")));
  WaitRunning("A");
  auto waiting = Connect();
  ASSERT_TRUE(waiting->SendRaw(Job("A")));
  ASSERT_TRUE(testsupport::Eventually([&] { return PrintsRead() == 2; }));

  // On a thread of its own, because Drain blocks until the running job ends, and that job ends
  // only when this test opens the gate. The grace of a minute is there so that it does not run out
  // first.
  auto drained =
      std::async(std::launch::async, [&] { return srv->Drain(std::chrono::minutes(1)); });
  EXPECT_TRUE(idle->WaitClosed());
  EXPECT_TRUE(waiting->WaitClosed());
  // Checked without polling, so the server has to log the drop before it closes the waiting job's
  // connection.
  EXPECT_TRUE(Logged("WARN Job dropped cmd=print printer=A reason=\"shutting down\""));
  OpenGate();
  auto r = running->Read();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_NE(r->body.find(R"("output":"printed A")"), std::string::npos);
  EXPECT_FALSE(r->keep_alive);
  ASSERT_TRUE(drained.get());
  base::Status st = serving.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsServerClosed(st.error()));
  EXPECT_EQ(Ran("A"), 1);
}

TEST_F(PrinterQueueTest, DrainCutsShortAJobPastItsGrace) {
  Start();
  auto running = Connect();
  ASSERT_TRUE(running->SendRaw(Job("A")));
  WaitRunning("A");
  // The gate stays shut, so the job cannot finish within the grace. Drain has to return all the
  // same, while the command is still running.
  ASSERT_TRUE(srv->Drain(std::chrono::milliseconds(1)));
  EXPECT_TRUE(running->WaitClosed());
  EXPECT_TRUE(Logged("WARN Job cut short cmd=print printer=A"));
}

// A caller that never reads its large answer does not keep it in memory
// for the whole write time: the connection goes once no piece is taken.
TEST_F(LiveServerTest, AnAnswerNobodyReadsIsLetGo) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine a send to a peer that does not read is never ended by its time-out";
#endif
  Limits limits;
  // The limit on the whole write stays at five minutes, so only this one can end the connection
  // soon enough.
  limits.write_idle_timeout = std::chrono::milliseconds(100);
  Start(limits);
  auto c = Connect();
  // 16 MiB, which echo sends back twice, in raw_input and as the payload. That is far more than
  // socket buffers hold, so the server's write does stall once the client reads nothing.
  const std::string payload(16 << 20, 'p');
  ASSERT_TRUE(
      c->SendRaw(PostRequest("/commands/echo", "Bearer tok", R"({"payload":")" + payload + "\"}")));
  EXPECT_TRUE(testsupport::Eventually([&] { return srv->OpenConnections() == 0; }));
}

// The body is held back until the interim answer has come; a server that waited for the body first
// would leave both sides waiting.
TEST_F(LiveServerTest, ExpectContinueGetsAnInterimAnswer) {
  Start();
  auto c = Connect();
  std::string head =
      "POST /commands/echo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n"
      "Expect: 100-continue\r\nContent-Length: 23\r\n\r\n";
  ASSERT_TRUE(c->SendRaw(head));
  auto interim = c->Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  // Exactly the 23 bytes declared: 20 of JSON and three blanks, which are allowed after the value.
  ASSERT_TRUE(c->SendRaw(R"({"params":{"a":"b"}}   )"));
  auto r = c->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find(R"("output":{"params":{"a":"b"})"), std::string::npos);
}

TEST_F(LiveServerTest, ShutdownBeforeListenKeepsItFromListening) {
  srv = Server::New(hub, store);
  ASSERT_TRUE(srv->Shutdown());
  // Called on the test's own thread: if the earlier Shutdown were forgotten, this would listen and
  // not return.
  base::Status st = srv->ListenAndServe("127.0.0.1:0");
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsServerClosed(st.error()));
}

// The server from Start holds the port that the first case asks for. The other addresses fail on
// their form: a port above 65535, no port, and an IPv6 address without brackets.
TEST_F(LiveServerTest, ListenFailuresAreReported) {
  Start();
  using ::testing::HasSubstr;
  struct {
    std::string addr;
    ::testing::Matcher<std::string> want;  // of the text in lower case
    bool in_use = false;
  } cases[] = {
#ifdef _WIN32
      // WSAEADDRINUSE: Windows' text, or its code where the system has
      // no text for it (Wine).
      {"127.0.0.1:" + std::to_string(port),
       ::testing::AnyOf(HasSubstr("only one usage of each socket address"), HasSubstr("10048")),
       true},
#else
      {"127.0.0.1:" + std::to_string(port), HasSubstr("address already in use"), true},
#endif
      {"127.0.0.1:70000", HasSubstr("invalid port")},
      {"127.0.0.1", HasSubstr("missing port")},
      {"::1", HasSubstr("too many colons")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    // A new server for each case, since a Server serves only once.
    auto other = Server::New(hub, store);
    base::Status st = other->ListenAndServe(c.addr);
    ASSERT_FALSE(st);
    EXPECT_FALSE(IsServerClosed(st.error()));
    EXPECT_EQ(IsAddressInUse(st.error()), c.in_use);
    // Names the address exactly as given, so it is compared before the text is put in lower case
    // for the system's own wording.
    EXPECT_THAT(st.error().text(), HasSubstr("listen tcp " + c.addr + ": "));
    std::string lower = st.error().text();
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_THAT(lower, c.want);
  }
}

}  // namespace
}  // namespace server
