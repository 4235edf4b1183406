/*
 * Keeps one load result for the whole process, so a failed load is remembered and handed to later
 * callers, not retried.
 */
#include "printers/winspool_windows.h"

#include <mutex>

#include "base/system_message.h"

namespace printers {

const WinspoolLibrary& LoadedWinspool() {
  static std::once_flag once;
  static WinspoolLibrary lib;
  std::call_once(once, [] {
    lib.module = LoadLibraryW(L"winspool.drv");
    if (lib.module == nullptr)
      lib.error = "cannot load winspool.drv: " + base::SystemMessage(GetLastError());
  });
  return lib;
}

}  // namespace printers
