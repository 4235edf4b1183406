// Outside Windows a name beginning with '/' is a file path too.
#include "printers/destination.h"

namespace printers {

bool IsAbsolutePath(std::string_view path) {
  return IsAbsoluteWindowsPath(path) || path.starts_with('/');
}

}  // namespace printers
