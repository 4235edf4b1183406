/*
 * Runs the status probes against a fake printer on a loopback port and against files in a
 * temporary directory. For sockets, a test fixes the four answer bytes, lets the probe or
 * CheckAfterJob query them, then compares the state and reason words or the error text. Most of
 * these tests also read back what the printer received, which shows that nothing but status
 * requests followed the connection or the job. The device path tests check that probing neither
 * writes to a file nor creates one.
 */
#include "printers/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_printer.h"
#include "support/temp_dir.h"

namespace printers {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The base for the answers below: it has to pass IsStatusByte and have no condition bit set, so
// that OR-ing in a bit adds just that condition.
constexpr std::uint8_t kIdle = testsupport::StatusPrinter::kIdle;
// The requests for n = 1 to 4 run together, three bytes each, as they arrive when the printer
// answers all of them.
const std::string kAllRequests("\x10\x04\x01\x10\x04\x02\x10\x04\x03\x10\x04\x04", 12);

// A loopback port on which nothing listens.
std::string ClosedAddress() {
  sockaddr_in a;
  // The helper fills in the address it bound, so the port number is still known after the socket
  // is closed.
  const int fd = testsupport::ListenLoopback(1, &a, "closed port");
  ::close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

TEST(ProbeSocketPrinter, EachStatusBitGivesItsWordAndOnlyRequestsAreSent) {
  // The answers to DLE EOT 1..4, each with one condition's bits set.
  struct Row {
    const char* what;
    std::array<std::uint8_t, 4> answers;
    const char* state;
    std::vector<std::string> reasons;
  };
  // Reasons are compared in the order ApplyRealtimeStatus adds them, so "offline" comes before
  // "door-open". The state follows a different priority: cover, paper end or error gives "stopped"
  // even with the off-line bit set. For near end, 0x0C sets bits 2 and 3 and leaves the printer
  // "ready".
  const Row rows[] = {
      {"idle", {kIdle, kIdle, kIdle, kIdle}, "ready", {}},
      {"off line (n=1 bit 3)", {kIdle | 0x08, kIdle, kIdle, kIdle}, "offline", {"offline"}},
      {"cover open (n=2 bit 2), which also takes it off line",
       {kIdle | 0x08, kIdle | 0x04, kIdle, kIdle},
       "stopped",
       {"offline", "door-open"}},
      {"paper end (n=2 bit 5, n=4 bits 5 and 6)",
       {kIdle | 0x08, kIdle | 0x20, kIdle, kIdle | 0x60},
       "stopped",
       {"offline", "media-empty"}},
      {"paper near end (n=4 bits 2 and 3)",
       {kIdle, kIdle, kIdle, kIdle | 0x0C},
       "ready",
       {"media-low"}},
      {"error (n=2 bit 6, n=3 bit 5)",
       {kIdle | 0x08, kIdle | 0x40, kIdle | 0x20, kIdle},
       "stopped",
       {"offline", "other"}},
      {"autocutter error (n=3 bit 3)", {kIdle, kIdle, kIdle | 0x08, kIdle}, "stopped", {"other"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::StatusPrinter printer(row.answers);
    PrinterStatus st;
    ProbeSocketPrinter(printer.address(), st);
    EXPECT_EQ(st.state, row.state);
    EXPECT_THAT(st.reasons, ElementsAreArray(row.reasons));
    EXPECT_THAT(printer.Received(1), ElementsAre(kAllRequests));
  }
}

// A read that times out returns 0 bytes, which ends the query after the first request. The 200 ms
// limit replaces the default of one second to keep the test short.
TEST(ProbeSocketPrinter, SilentPrinterIsReadyWithNoStatusAfterOneRequest) {
  testsupport::StatusPrinter printer({}, /*silent=*/true);
  PrinterStatus st;
  ProbeSocketPrinter(printer.address(), st, kStatusConnectTimeout, std::chrono::milliseconds(200));
  EXPECT_EQ(st.state, "ready");
  EXPECT_THAT(st.reasons, ElementsAre("no-status"));
  EXPECT_THAT(printer.Received(1), ElementsAre(std::string("\x10\x04\x01", 3)));
}

// 0x92 & 0x93 is 0x92, not the required 0x12, so the first answer already ends the query. The
// connection worked, hence "ready" rather than "offline".
TEST(ProbeSocketPrinter, AnswerThatIsNoStatusByteCountsAsNoStatus) {
  // Bit 7 set: not an answer to DLE EOT.
  testsupport::StatusPrinter printer({0x92, kIdle, kIdle, kIdle});
  PrinterStatus st;
  ProbeSocketPrinter(printer.address(), st);
  EXPECT_EQ(st.state, "ready");
  EXPECT_THAT(st.reasons, ElementsAre("no-status"));
}

TEST(ProbeSocketPrinter, UnreachablePrinterIsOfflineWithTheDialError) {
  PrinterStatus st;
  const std::string address = ClosedAddress();
  ProbeSocketPrinter(address, st);
  EXPECT_EQ(st.state, "offline");
  EXPECT_THAT(st.reasons, ElementsAre("offline"));
  // Only the start is compared, because the rest is the reason for the failed dial.
  EXPECT_THAT(st.detail, StartsWith("dial tcp " + address + ": "));
}

TEST(CheckAfterJob, FailsOnlyForPaperEndCoverOpenOrOffline) {
  struct Row {
    std::array<std::uint8_t, 4> answers;
    bool silent;
    std::string error;  // "" when the job passes
  };
  // The words follow CheckAfterJob's own list, so "offline" comes last here, although the probe
  // puts it first. Paper near its end is not on that list and lets the job pass.
  const Row rows[] = {
      {{kIdle, kIdle, kIdle, kIdle}, false, ""},
      {{}, true, ""},
      {{kIdle, kIdle, kIdle, kIdle | 0x0C}, false, ""},  // near end only
      {{kIdle | 0x08, kIdle | 0x20, kIdle, kIdle | 0x60},
       false,
       "printer reports media-empty, offline"},
      {{kIdle | 0x08, kIdle | 0x04, kIdle, kIdle}, false, "printer reports door-open, offline"},
      {{kIdle | 0x08, kIdle, kIdle, kIdle}, false, "printer reports offline"},
  };
  const std::string job = "\x1b@receipt\n\x1dV\x00";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    testsupport::StatusPrinter printer(row.answers, row.silent);
    auto conn = DialTCP(printer.address(), kStatusConnectTimeout);
    ASSERT_TRUE(conn) << conn.error().text();
    ASSERT_TRUE(conn->Write(job));
    // A silent printer uses up the whole time-out, so it gets the shorter one.
    base::Status st = CheckAfterJob(*conn, std::chrono::milliseconds(row.silent ? 200 : 1000));
    conn->Close();
    EXPECT_EQ(st ? std::string() : st.error().text(), row.error);
    const auto received = printer.Received(1);
    ASSERT_EQ(received.size(), 1u);
    // The requests follow the job on the same connection: all twelve bytes when the printer
    // answers, just the first three when it is silent.
    EXPECT_EQ(received[0], job + (row.silent ? std::string("\x10\x04\x01", 3) : kAllRequests));
  }
}

TEST(ProbeDevicePath, WritableFileIsReadyMissingOneOfflineWithSystemText) {
  testsupport::TempDir dir;
  const auto file = dir / "lp0";
  testsupport::WriteAll(file, "");
  PrinterStatus ok;
  ProbeDevicePath(file.string(), ok);
  EXPECT_EQ(ok.state, "ready");
  EXPECT_THAT(ok.reasons, IsEmpty());
  EXPECT_EQ(testsupport::ReadAll(file), "");  // looked at, not written

  PrinterStatus missing;
  // The parent directory is missing too, so the path cannot be opened or created.
  const std::string gone = (dir / "nope" / "lp1").string();
  ProbeDevicePath(gone, missing);
  EXPECT_EQ(missing.state, "offline");
  EXPECT_EQ(missing.detail, "open " + gone + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(gone));
}

}  // namespace
}  // namespace printers
