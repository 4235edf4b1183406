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

// The procedures that describe a printer and make its DEVMODE, bound once
// from winspool.drv (a4_options_windows.cpp); load_error says why they
// cannot be called, empty when they can.
using DeviceCapabilitiesFn = int(WINAPI*)(LPCWSTR, LPCWSTR, WORD, LPWSTR, const DEVMODEW*);
using DocumentPropertiesFn = LONG(WINAPI*)(HWND, HANDLE, LPWSTR, DEVMODEW*, DEVMODEW*, DWORD);
struct DeviceProcs {
  DeviceCapabilitiesFn device_capabilities = nullptr;
  DocumentPropertiesFn document_properties = nullptr;
  OpenPrinterFn open_printer = nullptr;
  ClosePrinterFn close_printer = nullptr;
  std::string load_error;
};
const DeviceProcs& WinspoolDeviceProcs();

class PrinterDevice;
// The driver's answers through winspool.drv (a4_options_windows.cpp);
// lives for the whole process.
PrinterDevice& WinspoolPrinterDevice();

}  // namespace printers
