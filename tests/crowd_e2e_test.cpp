// The hub at its connection cap, on the real binary: idle sockets from many
// addresses against a client that shows its token. In a network namespace
// of its own (tests/netns_run.sh): its 2,200 sockets then take no port
// another test of the suite is about to listen on.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/temp_dir.h"

namespace {

// Forty addresses of a neighbour hold more idle connections than the
// hub's 2,048: a client that has shown its token keeps its connection, and
// its new connections each take the place of an idle one and are served.
TEST(Crowd, IdleConnectionsAtTheCapDoNotKeepOutAClient) {
  constexpr int kAddresses = 40, kEach = 55;  // 2,200, each address within its 64
  rlimit fds{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &fds), 0);
  if (fds.rlim_max < kAddresses * kEach + 256) GTEST_SKIP() << "too few descriptors allowed";
  fds.rlim_cur = fds.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &fds), 0);
  testsupport::TempDir home;
  std::uint16_t port = 0;
  auto hub = testsupport::StartHeadlessHub(HUB_BINARY, home.path(), "", {}, &port);
  ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  testsupport::HttpClient kept;
  ASSERT_TRUE(kept.Connect("127.0.0.1", port));
  ASSERT_TRUE(kept.Post("/commands/ping", "Bearer tok", ""));
  std::vector<std::unique_ptr<testsupport::HttpClient>> idle;
  for (int a = 0; a < kAddresses; ++a) {
    for (int i = 0; i < kEach; ++i) {
      idle.push_back(std::make_unique<testsupport::HttpClient>());
      ASSERT_TRUE(idle.back()->Connect("127.0.0.1", port, "127.0.0." + std::to_string(a + 2)));
    }
  }
  EXPECT_TRUE(testsupport::Eventually([&] {
    return hub->Stderr().find("WARN Connection closed to make room") != std::string::npos;
  }));
  for (int i = 0; i < 20; ++i) {
    testsupport::HttpClient c;
    ASSERT_TRUE(c.Connect("127.0.0.1", port));
    auto r = c.Post("/commands/ping", "Bearer tok", "");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200) << i;
  }
  auto r = kept.Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
}

}  // namespace
