// The CUPS probe with no print server: it says so, and where it looked.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "printers/spooler_status.h"
#include "support/temp_dir.h"

namespace printers {
namespace {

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

}  // namespace
}  // namespace printers
