#include "printers/net.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/fake_printer.h"

namespace printers {
namespace {

using ::testing::StartsWith;

// A loopback listener whose connections the test accepts itself.
struct Listener {
  Listener() {
    sockaddr_in a;
    fd = testsupport::ListenLoopback(8, &a, "listener");
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  int Accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
  int fd;
  std::uint16_t port;
};

TEST(TcpConnection, ReadsWithATimeOutWritesAndReportsThePeersClose) {
  Listener l;
  const std::string address = "127.0.0.1:" + std::to_string(l.port);
  auto conn = DialTCP(address, std::chrono::seconds(5));
  ASSERT_TRUE(conn) << conn.error().text();
  const int peer = l.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(conn->PeerIP(), "127.0.0.1");

  char buf[16];
  for (auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(20)}) {
    auto nothing = conn->Read(buf, sizeof buf, wait);
    ASSERT_TRUE(nothing) << nothing.error().text();
    EXPECT_EQ(*nothing, 0u);  // nothing came; the connection stays usable
  }
  ASSERT_EQ(::write(peer, "ab", 2), 2);
  auto got = conn->Read(buf, sizeof buf, std::chrono::seconds(10));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(std::string(buf, *got), "ab");

  ASSERT_TRUE(conn->Write("hello"));
  char in[8];
  ASSERT_EQ(::read(peer, in, sizeof in), 5);
  EXPECT_EQ(std::string(in, 5), "hello");

  ::close(peer);
  auto closed = conn->Read(buf, sizeof buf, std::chrono::seconds(10));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "read tcp " + address + ": End of file");
  // Writing to a peer that has gone fails (the first write may still be
  // taken before the reset comes back), and raises no SIGPIPE.
  base::Status st = base::Ok();
  for (int i = 0; i < 100 && st; ++i) st = conn->Write(std::string(64 * 1024, 'x'));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), StartsWith("write tcp " + address + ": "));
}

TEST(DialTCP, ANameIsResolvedAndEachAddressTried) {
  // "localhost" may give ::1 before 127.0.0.1, where the listener is.
  Listener l;
  auto conn = DialTCP("localhost:" + std::to_string(l.port), std::chrono::seconds(5));
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(conn->PeerIP(), "127.0.0.1");
}

}  // namespace
}  // namespace printers
