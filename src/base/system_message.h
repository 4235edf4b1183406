// The system's text for a Windows error code, for every Windows body of the
// hub: the message without its line end and trailing blanks, or "Windows
// error N" when the system has none. Windows builds only.
#pragma once

#include <string>

namespace base {

std::string SystemMessage(unsigned long code);

}  // namespace base
