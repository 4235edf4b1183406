// On Windows only the Windows forms name a file.
#include "printers/destination.h"

namespace printers {

bool IsAbsolutePath(std::string_view path) { return IsAbsoluteWindowsPath(path); }

}  // namespace printers
