#include "server/session.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "server/test_support.h"
#include "support/eventually.h"
#include "support/http_client.h"

namespace server {
namespace {
using testing::LiveServerTest;
using testsupport::PostRequest;

// Why AnAnswerNobodyReadsIsLetGo cannot run here; empty where it can.
#ifdef _WIN32
constexpr std::string_view kUnreadAnswerNotLetGo =
    "under Wine a send to a peer that does not read is never ended by its time-out";
#else
constexpr std::string_view kUnreadAnswerNotLetGo;
#endif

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
  auto ok = Connect()->Post("/commands/ping", "Bearer tok", std::string(1000, ' '));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(LiveServerTest, IdleConnectionWithoutARequestIsClosed) {
  Limits limits;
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
  ASSERT_TRUE(
      c->SendRaw("POST /commands/echo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n"
                 "Content-Length: 100\r\n\r\n{"));
  EXPECT_TRUE(c->WaitClosed());
}

TEST_F(LiveServerTest, WhenCrowdedASilentNewConnectionGetsTheShortDeadline) {
  Limits limits;
  limits.max_connections = 4;  // crowded from the third connection on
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
  std::string head =
      "POST /commands/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n"
      "Content-Length: 0\r\n";
  constexpr std::size_t kFieldFrame = 5;  // "f: " and CRLF
  while (size - head.size() - 2 >= 2 * field) {
    head += "f: " + std::string(field - kFieldFrame, 'v') + "\r\n";
  }
  head += "g: " + std::string(size - head.size() - 2 - kFieldFrame, 'v') + "\r\n\r\n";
  return head;
}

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

// A caller that never reads its large answer does not keep it in memory
// for the whole write time: the connection goes once no piece is taken.
TEST_F(LiveServerTest, AnAnswerNobodyReadsIsLetGo) {
  if (!kUnreadAnswerNotLetGo.empty()) GTEST_SKIP() << kUnreadAnswerNotLetGo;
  Limits limits;
  limits.write_idle_timeout = std::chrono::milliseconds(100);
  Start(limits);
  auto c = Connect();
  const std::string payload(16 << 20, 'p');
  ASSERT_TRUE(
      c->SendRaw(PostRequest("/commands/echo", "Bearer tok", R"({"payload":")" + payload + "\"}")));
  EXPECT_TRUE(testsupport::Eventually([&] { return srv->OpenConnections() == 0; }));
}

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
  ASSERT_TRUE(c->SendRaw(R"({"params":{"a":"b"}}   )"));
  auto r = c->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find(R"("output":{"params":{"a":"b"})"), std::string::npos);
}

// Past its free failures an address's wrong tokens are still answered 401,
// each after its delay, and counted in the log (one line for the burst);
// the right token is not held up.
TEST_F(LiveServerTest, RepeatedWrongTokensAreDelayedAndCounted) {
  Limits limits;
  limits.auth_penalty = {.free = 1,
                         .first = std::chrono::milliseconds(1),
                         .most = std::chrono::milliseconds(2)};
  Start(limits);
  for (int i = 0; i < 4; ++i) {
    auto r = Connect()->Post("/commands/ping", "Bearer wrong", "");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 401);
  }
  EXPECT_EQ(LinesStartingWith("WARN Authentication failures delayed"), 1);
  EXPECT_EQ(LinesStartingWith(
                "WARN Authentication failures delayed remote=127.0.0.1 failures=2 delay_ms=1 "
                "delayed=1"),
            1);
  auto r = Connect()->Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
}

// An HTTP/1.0 caller keeps its connection only when it asks to: without
// "Connection: keep-alive" the answer comes and the connection closes; with
// it the answer says so, and the connection carries the next request.
TEST_F(LiveServerTest, Http10KeepsTheConnectionOnlyWhenAsked) {
  Start();
  const std::string ping =
      "POST /commands/ping HTTP/1.0\r\nAuthorization: Bearer tok\r\nContent-Length: 0\r\n";
  auto c = Connect();
  ASSERT_TRUE(c->SendRaw(ping + "\r\n"));
  auto r = c->Read();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->headers.contains("connection"));
  EXPECT_FALSE(r->keep_alive);
  EXPECT_TRUE(c->WaitClosed());

  c = Connect();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(c->SendRaw(ping + "Connection: keep-alive\r\n\r\n"));
    r = c->Read();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->headers["connection"], "keep-alive");
    EXPECT_TRUE(r->keep_alive);
    EXPECT_NE(r->body.find("now - pong"), std::string::npos);
  }
}

}  // namespace
}  // namespace server
