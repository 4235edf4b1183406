#include "printers/net.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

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
  // A fixed receive buffer for the connections still to come, which also
  // stops the kernel from growing it while the test's end reads.
  void SetReceiveBuffer(int bytes) const {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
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

TEST(TcpConnection, AWriteFailsOnceThePeerStopsTakingData) {
  // Far more than the two ends' buffers hold while the peer is not reading.
  const std::string job(8 << 20, 'x');
  struct Row {
    const char* name;
    std::size_t peer_reads;  // then stops reading, with the connection open
  };
  for (const Row& row : {Row{"never reads", 0}, Row{"reads 8 KiB, then stalls", 8 * 1024}}) {
    SCOPED_TRACE(row.name);
    Listener l;
    const std::string address = "127.0.0.1:" + std::to_string(l.port);
    auto conn = DialTCP(address, std::chrono::seconds(5));
    ASSERT_TRUE(conn) << conn.error().text();
    conn->SetWriteTimeout(std::chrono::milliseconds(200));
    const int peer = l.Accept();
    ASSERT_GE(peer, 0);
    std::size_t read = 0;
    std::thread reader([&] { read = testsupport::ReadUpTo(peer, row.peer_reads); });
    const base::Status st = conn->Write(job);
    reader.join();
    ::close(peer);
    EXPECT_EQ(read, row.peer_reads);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "write tcp " + address + ": i/o timeout");
  }
}

TEST(TcpConnection, APeerThatReadsSlowlyButSteadilyGetsEverything) {
  // The peer takes 1 MiB at a time with a pause of a quarter of the write
  // time-out between: no gap comes near the time-out, while the whole
  // write takes several times as long (the pauses pace the reader; they
  // synchronise nothing).
  constexpr auto kTimeout = std::chrono::milliseconds(400);
  constexpr std::size_t kChunk = 1 << 20;
  const std::string job(16 * kChunk, 'x');
  Listener l;
  l.SetReceiveBuffer(256 * 1024);
  auto conn = DialTCP("127.0.0.1:" + std::to_string(l.port), std::chrono::seconds(5));
  ASSERT_TRUE(conn) << conn.error().text();
  conn->SetWriteTimeout(kTimeout);
  const int peer = l.Accept();
  ASSERT_GE(peer, 0);
  std::size_t read = 0;
  std::thread reader([&] {
    while (std::size_t got = testsupport::ReadUpTo(peer, kChunk)) {
      read += got;
      std::this_thread::sleep_for(kTimeout / 4);
    }
  });
  const base::Status st = conn->Write(job);
  conn->Close();
  reader.join();
  ::close(peer);
  EXPECT_TRUE(st) << st.error().text();
  EXPECT_EQ(read, job.size());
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
