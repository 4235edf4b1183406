// The CUPS probe and job cancelling against a private CUPS server, and
// with no print server: it says so, and where it looked.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "printers/spooler_status.h"
#include "support/cups_server.h"
#include "support/fake_printer.h"
#include "support/temp_dir.h"

namespace printers {
namespace {

namespace fs = std::filesystem;
using P = JobStatus::Phase;

TEST(CupsProbe, AStoppedPrintSystemIsSaidToBeUnreachable) {
  testsupport::TempDir dir;
  const std::string socket = (dir / "cups.sock").string();
  setenv("CUPS_SERVER", socket.c_str(), 1);
  cupsSetServer(nullptr);  // CUPS keeps the server of an earlier test in this thread
  PrinterStatus st;
  ProbeSpoolerQueue(PlatformSpoolerProbe(), "Office", st);
  unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
  EXPECT_EQ(st.state, kStateUnknown);
  EXPECT_EQ(st.detail, "cannot reach the print system: " + socket + ": No such file or directory");
}

class CupsJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/sbin/cupsd")) GTEST_SKIP() << "cupsd is not installed";
    // cupsd runs backends as an unprivileged user: its tree must be open.
    chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(cups.Start(dir / "cupsd"));
    setenv("CUPS_SERVER", cups.socket().c_str(), 1);
    cupsSetServer(nullptr);  // CUPS keeps the server of an earlier test in this thread
  }
  void TearDown() override {
    unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
  }
  // A job on queue, through the platform spooler; its id.
  std::uint32_t Submit(const std::string& queue) {
    SpooledJob job;
    auto sent = SystemPrintRaw(PlatformSpooler(), queue, "\x1b@cancel me\n", &job);
    EXPECT_TRUE(sent) << sent.error().text();
    return job.id;
  }

  testsupport::TempDir dir;
  testsupport::CupsServer cups;
};

// A socket backend whose device does not answer retries for ever: the job
// waits, printing, until it is cancelled.
TEST_F(CupsJobs, AJobHeldByADeadDeviceIsCancelledOnce) {
  sockaddr_in a;
  const int fd = testsupport::ListenLoopback(1, &a, "closed port");
  ::close(fd);  // nothing listens there now
  ASSERT_TRUE(cups.AddQueue("Dead", "socket://127.0.0.1:" + std::to_string(ntohs(a.sin_port))));
  const std::uint32_t id = Submit("Dead");
  ASSERT_NE(id, 0u);
  auto before = PlatformSpoolerProbe().Job("Dead", id);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_EQ(before->phase, P::kWaiting);

  Status cancelled = CancelSpoolerJob("Dead", id);
  ASSERT_TRUE(cancelled) << cancelled.error().text();
  auto after = PlatformSpoolerProbe().Job("Dead", id);
  ASSERT_TRUE(after) << after.error().text();
  // At once (its backend may still be stopping: "processing-to-stop-point").
  EXPECT_EQ(after->phase, P::kCancelled);

  const std::string prefix = "print job " + std::to_string(id) + " cannot be cancelled: ";
  Status again = CancelSpoolerJob("Dead", id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), prefix + "it is no longer queued (canceled)");

  Status unknown = CancelSpoolerJob("Dead", id + 100);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "print job " + std::to_string(id + 100) +
                                        " cannot be cancelled: Job #" + std::to_string(id + 100) +
                                        " does not exist.");
}

TEST_F(CupsJobs, APrintedJobCannotBeCancelled) {
  testsupport::FakePrinter printer;
  ASSERT_TRUE(cups.AddQueue("Live", "socket://127.0.0.1:" + std::to_string(printer.port())));
  const std::uint32_t id = Submit("Live");
  auto sent = FollowJob(PlatformSpoolerProbe(), "Live", id, std::chrono::seconds(60), SleepPause);
  ASSERT_TRUE(sent) << sent.error().text();
  ASSERT_EQ(*sent, "Sent");
  Status st = CancelSpoolerJob("Live", id);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "print job " + std::to_string(id) + " cannot be cancelled: it has already printed");
}

}  // namespace
}  // namespace printers
