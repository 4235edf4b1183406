// The system's text for a Windows error code, shared by the printers'
// Windows bodies: the message without its line end, or "Windows error N"
// when the system has none. Windows builds only.
#pragma once

#include <string>

namespace printers {

std::string SystemMessage(unsigned long code);

}  // namespace printers
