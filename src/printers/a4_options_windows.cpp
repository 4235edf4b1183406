// A printer's capabilities on Windows: not asked yet (DeviceCapabilitiesW
// and DocumentPropertiesW will answer them), so A4 options are refused
// there before anything prints.
#include "printers/a4_options.h"

namespace printers {

base::Result<A4Capabilities> QueryA4Capabilities(const std::string&) {
  return base::Fail("printer capabilities are not supported on Windows yet");
}

}  // namespace printers
