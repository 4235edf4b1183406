#include "gui/servercontrol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gui/test_support.h"
#include "support/log_recorder.h"

namespace gui {
namespace {

using testing::Accepts;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::FreePort;

class ServerControlTest : public ::testing::Test {
 protected:
  void TearDown() override { rec->Uninstall(); }
  // The "Server error" texts logged so far.
  std::vector<std::string> ServerErrors() {
    std::vector<std::string> out;
    for (const auto& r : rec->Records()) {
      if (r.message != "Server error") continue;
      EXPECT_EQ(r.level, base::log::Level::kError);
      EXPECT_EQ(r.attrs.size(), 1u);
      out.push_back(std::get<std::string>(r.attrs.at(0).value));
    }
    return out;
  }
  // The "Server stopped" lines logged so far (INFO, with the address).
  std::vector<std::string> Stops() {
    std::vector<std::string> out;
    for (const auto& line : rec->Lines())
      if (line.starts_with("INFO Server stopped")) out.push_back(line);
    return out;
  }

  std::shared_ptr<testsupport::LogRecorder> rec = testsupport::LogRecorder::Install();
  testing::PrivateStore ps;
  hub::Hub h{"", ""};
};

// The state table: stopped at first; start -> running; start again ->
// nothing; stop -> stopped; stop again -> stopped.
TEST_F(ServerControlTest, StartStopTransitions) {
  std::uint16_t port = FreePort();
  ServerControl sc(h, ps.store, "127.0.0.1", port);
  EXPECT_FALSE(sc.Running());
  EXPECT_FALSE(sc.statusRunning);
  EXPECT_EQ(sc.statusText, "Stopped");

  sc.StartServer();
  const std::string running = "Running on 127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(sc.Running());
  EXPECT_TRUE(sc.statusRunning);
  EXPECT_EQ(sc.statusText, running);
  ASSERT_TRUE(testing::Eventually([&] { return !sc.ListenAddr().empty(); }));
  EXPECT_TRUE(Accepts(port));

  std::shared_ptr<server::Server> first = sc.srv;
  sc.currentPort = port + 1;  // a start while running changes nothing
  sc.StartServer();
  EXPECT_EQ(sc.srv, first);
  EXPECT_EQ(sc.statusText, running);

  sc.StopServer();
  EXPECT_FALSE(sc.Running());
  EXPECT_EQ(sc.srv, nullptr);
  EXPECT_FALSE(sc.statusRunning);
  EXPECT_EQ(sc.statusText, "Stopped");
  sc.JoinListenTasks();
  EXPECT_FALSE(Accepts(port));
  // The stop ends the listen task with one INFO line, and no error.
  EXPECT_THAT(Stops(), ElementsAre("INFO Server stopped addr=127.0.0.1:" + std::to_string(port)));
  EXPECT_THAT(ServerErrors(), ::testing::IsEmpty());

  sc.StopServer();
  EXPECT_EQ(sc.statusText, "Stopped");
  EXPECT_FALSE(sc.Running());
}

// Another program on the port: the row first reads running, then says
// plainly that the port is taken; the log has the bind error; Stop still
// ends in the stopped state.
TEST_F(ServerControlTest, PortInUseIsSaidInTheRowAndLogged) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);

  ServerControl sc(h, ps.store, "127.0.0.1", port);
  sc.StartServer();
  EXPECT_EQ(sc.statusText, "Running on 127.0.0.1:" + std::to_string(port));
  sc.JoinListenTasks();  // the listen fails at once
  sc.PollListenFailure();
  EXPECT_TRUE(sc.Running());
  EXPECT_FALSE(sc.statusRunning);
  EXPECT_EQ(sc.statusText,
            "Port " + std::to_string(port) + " on 127.0.0.1 is in use: is another hub running?");
  auto errors = ServerErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("127.0.0.1:" + std::to_string(port)));

  sc.StopServer();
  EXPECT_EQ(sc.statusText, "Stopped");
  ::close(fd);

  // The taken port's verdict belongs to that server only: a later start on
  // a free port keeps its running row.
  sc.currentPort = FreePort();
  sc.StartServer();
  ASSERT_TRUE(testing::Eventually([&] { return !sc.ListenAddr().empty(); }));
  sc.PollListenFailure();
  EXPECT_TRUE(sc.statusRunning);
  EXPECT_EQ(sc.statusText, "Running on 127.0.0.1:" + std::to_string(sc.currentPort));
}

// Any other address that cannot be listened on is no server either: the
// row says which address and why, never "Running on".
TEST_F(ServerControlTest, AnyListenFailureLeavesTheRowNotServing) {
  ServerControl sc(h, ps.store, "127.0.0.1", 70000);
  sc.StartServer();
  sc.JoinListenTasks();
  sc.PollListenFailure();
  EXPECT_FALSE(sc.statusRunning);
  EXPECT_THAT(sc.statusText, ::testing::StartsWith("Cannot listen on 127.0.0.1:70000: "));
  EXPECT_THAT(sc.statusText, HasSubstr("invalid port"));
  ASSERT_EQ(ServerErrors().size(), 1u);
}

// A stop that comes before the listen task has begun still ends its server:
// the task returns and nothing listens afterwards.
TEST_F(ServerControlTest, StopRightAfterStartEndsTheLateServer) {
  std::uint16_t port = FreePort();
  ServerControl sc(h, ps.store, "127.0.0.1", port);
  for (int i = 0; i < 20; ++i) {
    sc.StartServer();
    sc.StopServer();
  }
  sc.JoinListenTasks();
  EXPECT_FALSE(Accepts(port));
  EXPECT_THAT(ServerErrors(), ::testing::IsEmpty());
  EXPECT_EQ(Stops().size(), 20u);
}

// A host holding a colon is the whole listen address; the row still shows
// host, colon and port.
TEST_F(ServerControlTest, HostWithColonIsUsedWhole) {
  std::uint16_t port = FreePort();
  ServerControl sc(h, ps.store, "127.0.0.1:" + std::to_string(port), 5000);
  sc.StartServer();
  EXPECT_EQ(sc.statusText, "Running on 127.0.0.1:" + std::to_string(port) + ":5000");
  ASSERT_TRUE(testing::Eventually([&] { return !sc.ListenAddr().empty(); }));
  EXPECT_TRUE(Accepts(port));
}

TEST_F(ServerControlTest, WindowClosedShutsTheServerDownAndChangesNothingElse) {
  std::uint16_t port = FreePort();
  ServerControl sc(h, ps.store, "127.0.0.1", port);
  sc.StartServer();
  ASSERT_TRUE(testing::Eventually([&] { return !sc.ListenAddr().empty(); }));
  sc.WindowClosed();
  sc.JoinListenTasks();
  EXPECT_FALSE(Accepts(port));
  EXPECT_TRUE(sc.Running());
  EXPECT_EQ(sc.statusText, "Running on 127.0.0.1:" + std::to_string(port));
}

}  // namespace
}  // namespace gui
