// A4 documents through a private CUPS server: a refusal names the printer
// and the print system's reason.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/base64.h"
#include "printers/a4.h"
#include "printers/recording_spooler.h"
#include "support/cups_server.h"
#include "support/temp_dir.h"

namespace printers {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class A4CupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/sbin/cupsd")) GTEST_SKIP() << "cupsd is not installed";
    // cupsd runs backends as an unprivileged user: its tree must be open.
    chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(cups.Start(dir / "cupsd"));
    ASSERT_TRUE(cups.AddQueue("Office", "socket://127.0.0.1:9"));
    setenv("CUPS_SERVER", cups.socket().c_str(), 1);
    cupsSetServer(nullptr);  // CUPS keeps the server of an earlier test in this thread
  }
  void TearDown() override {
    unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
  }
  Result<std::string> Print(const std::string& printer) {
    return PrintA4(printer, base::base64::Encode("%PDF-1.4\n%%EOF\n"), PlatformDocumentShell(),
                   spooler, dir.path());
  }

  testsupport::TempDir dir;
  testsupport::CupsServer cups;
  RecordingSpooler spooler;
};

TEST_F(A4CupsTest, ARefusalNamesThePrinterAndWhy) {
  // A queue that exists and takes jobs: the baseline.
  auto sent = Print("Office");
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(*sent, "Sent");

  auto missing = Print("Nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "ShellExecute failed with code 31: printer \"Nope\": no such printer queue");

  ASSERT_TRUE(cups.Tool("cupsreject", {"Office"}));
  auto rejecting = Print("Office");
  ASSERT_FALSE(rejecting);
  EXPECT_EQ(rejecting.error().text(),
            "ShellExecute failed with code 31: printer \"Office\": Destination \"Office\" is not "
            "accepting jobs.");
}

TEST_F(A4CupsTest, AStoppedPrintSystemIsSaidToBeUnreachable) {
  cups.Stop();
  auto r = Print("Office");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(),
              StartsWith("ShellExecute failed with code 31: printer \"Office\": cannot reach the "
                         "print system: " +
                         cups.socket() + ": "));
  EXPECT_THAT(r.error().text(), Not(HasSubstr("Bad file descriptor")));
}

}  // namespace
}  // namespace printers
