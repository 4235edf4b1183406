#include "printers/destination.h"

namespace printers {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool IsAbsoluteWindowsPath(std::string_view path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
  // Plain ranges keep the test independent of the locale and of whether char is signed.
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // The size test stands first, so a short name such as "C:" fails before path[2] is read.
  return path.size() >= 3 && letter(path[0]) && path[1] == ':' && IsSeparator(path[2]);
}

Destination RouteReceipt(const config::ConfigData* cfg, const std::string& printer) {
  using Kind = Destination::Kind;
  if (cfg) {
    if (auto it = cfg->SocketPrinters.find(printer); it != cfg->SocketPrinters.end()) {
      const config::SocketPrinterInfo& sp = it->second;
      if (!sp.Dev.empty()) return {.kind = Kind::Device, .name = printer, .path = sp.Dev};
      return {.kind = Kind::Socket,
              .name = printer,
              .address = sp.IP + ":" + std::to_string(sp.Port)};
    }
    if (auto it = cfg->SMBPrinters.find(printer); it != cfg->SMBPrinters.end()) {
      return {.kind = Kind::SMB, .name = printer, .smb = it->second};
    }
  }
  if (!printer.empty() && IsAbsolutePath(printer)) {
    return {.kind = Kind::Path, .name = printer, .path = printer};
  }
  return {.kind = Kind::Spooler, .name = printer, .queue = printer};
}

}  // namespace printers
