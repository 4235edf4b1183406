#include "printers/destination.h"

#include <gtest/gtest.h>

namespace printers {
namespace {

TEST(RouteReceipt, UnreadableSettingsRouteByTheNameAlone) {
  using Kind = Destination::Kind;
  config::ConfigData cfg;
  cfg.SocketPrinters["bar"] = {"127.0.0.1", 9100, ""};
  struct Row {
    const config::ConfigData* cfg;
    std::string printer;
    Destination want;
  };
  const Row rows[] = {
      {&cfg, "bar", {.kind = Kind::Socket, .name = "bar", .address = "127.0.0.1:9100"}},
      {nullptr, "bar", {.kind = Kind::Spooler, .name = "bar", .queue = "bar"}},
      {nullptr, "//host/q", {.kind = Kind::Path, .name = "//host/q", .path = "//host/q"}},
      {nullptr, "", {.kind = Kind::Spooler}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.printer);
    EXPECT_EQ(RouteReceipt(row.cfg, row.printer), row.want);
  }
}

TEST(IsAbsoluteWindowsPath, Table) {
  struct Row {
    const char* path;
    bool absolute;
  };
  const Row rows[] = {
      {R"(C:\out\receipt.bin)", true},
      {R"(c:/out/r.bin)", true},
      {R"(Z:\)", true},
      {R"(C:/)", true},
      {R"(\\server\share\x)", true},
      {R"(\\.\COM3)", true},
      {R"(//server/share)", true},
      {R"(\/mixed)", true},
      {R"(//)", true},
      {R"(C:)", false},
      {R"(C:x\y)", false},
      {R"(\x\y)", false},
      {R"(/tmp/r.bin)", false},
      {R"(receipts\r.bin)", false},
      {R"(1:\x)", false},
      {R"(CC:\x)", false},
      {"", false},
      {R"(\)", false},
      {R"(:\x)", false},
      {R"(EPSON TM-T20)", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(IsAbsoluteWindowsPath(row.path), row.absolute);
  }
}

}  // namespace
}  // namespace printers
