/*
 * Answers the device queries on Windows by running wmic and ipconfig and reading their output.
 */
#include "base/process.h"
#include "commands/devices.h"

namespace commands {
namespace {

NameList WmicNames(const std::vector<std::string>& args) {
  auto r = base::process::Run("wmic", args, base::process::Capture::kCombined);
  // A failed run gives [], while a run that lists no names gives null through ParseNameList.
  if (!r || !r->ok()) return std::vector<std::string>{};
  return ParseNameList(r->out);
}

}  // namespace

NameList DiscoverPrinters() { return WmicNames({"printer", "get", "Name"}); }

NameList DiscoverScanners() {
  return WmicNames(
      {"path", "Win32_PnPEntity", "where", "Description like \"%scanner%\"", "get", "Name"});
}

std::string IpInfo() {
  auto r = base::process::Run("ipconfig", {"/all"}, base::process::Capture::kCombined);
  // The exit status is not looked at.
  return r ? r->out : std::string();
}

}  // namespace commands
