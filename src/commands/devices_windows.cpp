#include "base/process.h"
#include "commands/devices.h"
#include "commands/enumerate.h"

namespace commands {

// No wmic, not even as a fallback: it is an optional feature that current
// Windows installations no longer have, and the spooler and the device
// installation API answer on every Windows the hub runs on.
NameList DiscoverPrinters() { return EnumeratePrinters(PlatformEnumeration()); }

NameList DiscoverScanners() { return EnumerateScanners(PlatformEnumeration()); }

std::string IpInfo() {
  auto r = base::process::Run("ipconfig", {"/all"}, base::process::Capture::kCombined);
  // The exit status is not looked at.
  return r ? r->out : std::string();
}

}  // namespace commands
