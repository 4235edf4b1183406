// The fixtures of the server's tests: a server over a private store and a
// hub with a few test commands (ServerTest), and the same served on a
// loopback port (LiveServerTest).
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "hub/hub.h"
#include "server/request.h"
#include "server/server.h"
#include "support/http_client.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace server::testing {
using base::json::Value;
using hub::Outcome;
using hub::Params;
using testsupport::HttpClient;

// A server over a private store holding token "tok", with a hub that knows
// "ping" and a few test commands.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = testsupport::LogRecorder::Install();
    ASSERT_TRUE(store.SetCredentials("acme", "h1", "tok"));
    hub.Register("ping",
                 {std::nullopt,
                  [](const Params&, const std::string&) { return Outcome::Ok("now - pong"); },
                  {},
                  hub::Lane::kLoop});
    hub.Register("echo",
                 {std::nullopt, [](const Params& p, const std::string& payload) {
                    return Outcome::Ok(base::json::Record{{"params", p}, {"payload", payload}});
                  }});
    hub.Register("fail", {std::nullopt, [](const Params&, const std::string&) {
                            return Outcome::Fail("it broke");
                          }});
    hub.Register("half", {std::nullopt, [](const Params&, const std::string&) {
                            return Outcome{Value(""), base::Error("printer offline")};
                          }});
  }
  void TearDown() override { rec->Uninstall(); }

  Response Post(const std::string& cmd, const std::string& body,
                const std::string& auth = "Bearer tok") {
    return srv->ServeHTTP("POST", "/commands/" + cmd, auth, body, "127.0.0.1:1");
  }

  std::shared_ptr<testsupport::LogRecorder> rec;
  testsupport::TempDir dir;
  config::Store store{dir / "conf.json", [](const char*) { return std::string(); }};
  hub::Hub hub{"acme", "h1"};
  std::unique_ptr<Server> srv = Server::New(hub, store);
};

class LiveServerTest : public ServerTest {
 protected:
  void Start(Limits limits = {}) {
    srv = Server::New(hub, store, limits);
    serving = std::async(std::launch::async, [this] { return srv->ListenAndServe("127.0.0.1:0"); });
    // Wait for the listener (a condition, polled).
    while (srv->Addr().empty()) {
      ASSERT_NE(serving.wait_for(std::chrono::milliseconds(1)), std::future_status::ready);
    }
    port = static_cast<std::uint16_t>(std::stoi(srv->Addr().substr(srv->Addr().rfind(':') + 1)));
  }
  void TearDown() override {
    if (srv) {
      (void)srv->Shutdown();
      srv->WaitConnectionsEnded();  // their commands use this test's hub
    }
    if (serving.valid()) serving.wait();
    ServerTest::TearDown();
  }
  std::unique_ptr<HttpClient> Connect() {
    auto c = std::make_unique<HttpClient>();
    EXPECT_TRUE(c->Connect("127.0.0.1", port));
    return c;
  }

  // Reads the 503 that refuses a connection past a limit, and its close.
  void ExpectRefused(HttpClient& c) {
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

}  // namespace server::testing
