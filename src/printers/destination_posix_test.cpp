/*
 * Checks the rule for names outside Windows: the Windows forms and names beginning with '/' pass,
 * "/" alone included, while relative names, "~/r.bin" and the empty name do not.
 */
#include "printers/destination.h"

#include <gtest/gtest.h>

namespace printers {
namespace {

TEST(IsAbsolutePath, WindowsFormsAndPosixPaths) {
  struct Row {
    const char* path;
    bool absolute;
  };
  const Row rows[] = {
      {"/var/spool/receipts/r.bin", true},
      {"/dev/usb/lp0", true},
      {"/", true},
      {R"(C:\out\r.bin)", true},
      {R"(\\.\COM3)", true},
      {"receipts/r.bin", false},
      {"./r.bin", false},
      {"~/r.bin", false},
      {R"(\x\y)", false},
      {"C:x", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(IsAbsolutePath(row.path), row.absolute);
  }
}

}  // namespace
}  // namespace printers
