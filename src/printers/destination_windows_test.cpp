#include <gtest/gtest.h>

#include "printers/destination.h"

namespace printers {
namespace {

// On Windows a name beginning with one '/' is a spooler queue's name.
TEST(IsAbsolutePath, OnlyTheWindowsForms) {
  EXPECT_TRUE(IsAbsolutePath(R"(C:\out\r.bin)"));
  EXPECT_TRUE(IsAbsolutePath(R"(\\.\COM3)"));
  EXPECT_FALSE(IsAbsolutePath("/var/spool/receipts/r.bin"));
  EXPECT_FALSE(IsAbsolutePath("receipts/r.bin"));
}

}  // namespace
}  // namespace printers
