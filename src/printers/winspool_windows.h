// winspool.drv for this folder's Windows back-ends: loaded on first use,
// once for the whole process, by whichever call comes first, under a lock;
// never released. Each back-end binds the procedures it needs from it.
#pragma once

#include <windows.h>

#include <string>

namespace printers {

using OpenPrinterFn = BOOL(WINAPI*)(LPWSTR, HANDLE*, void*);
using ClosePrinterFn = BOOL(WINAPI*)(HANDLE);

struct WinspoolLibrary {
  HMODULE module = nullptr;  // null when it cannot be loaded
  std::string error;         // then why: "cannot load winspool.drv: ..."
};
const WinspoolLibrary& LoadedWinspool();

}  // namespace printers
