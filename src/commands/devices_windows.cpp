#include "base/process.h"
#include "commands/devices.h"

namespace commands {
namespace {

NameList WmicNames(const std::vector<std::string>& args) {
  auto r = base::process::Run("wmic", args, {.merge_stderr = true});
  if (!r || r->exit_code != 0) return std::vector<std::string>{};
  return parseNameList(r->out);
}

}  // namespace

NameList discoverPrinters() { return WmicNames({"printer", "get", "Name"}); }

NameList discoverScanners() {
  return WmicNames(
      {"path", "Win32_PnPEntity", "where", "Description like \"%scanner%\"", "get", "Name"});
}

std::string ipInfo() {
  auto r = base::process::Run("ipconfig", {"/all"}, {.merge_stderr = true});
  return r ? r->out : std::string();
}

}  // namespace commands
