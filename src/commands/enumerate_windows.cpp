// The enumerations on Windows: winspool.drv's EnumPrintersW and
// setupapi.dll's device lists, both loaded once, on first use, under a
// lock, and never released.
#include <windows.h>

#include <mutex>

#include "base/library_windows.h"
#include "commands/enumerate.h"

namespace commands {
namespace {

// The imaging device class, GUID_DEVCLASS_IMAGE (scanners and cameras, the
// devices WIA drives).
constexpr GUID kImageClass = {
    0x6bdd1fc6, 0x810f, 0x11d0, {0xbe, 0xc7, 0x08, 0x00, 0x2b, 0xe2, 0x09, 0x2f}};

// Both printer flags go into a single call, so local printers and connections come back in one
// list.
constexpr DWORD kPrinterEnumLocal = 0x00000002;        // PRINTER_ENUM_LOCAL
constexpr DWORD kPrinterEnumConnections = 0x00000004;  // PRINTER_ENUM_CONNECTIONS
constexpr DWORD kDigcfPresent = 0x00000002;            // DIGCF_PRESENT
constexpr DWORD kSpdrpDeviceDesc = 0x00000000;         // SPDRP_DEVICEDESC
constexpr DWORD kSpdrpFriendlyName = 0x0000000C;       // SPDRP_FRIENDLYNAME

// SP_DEVINFO_DATA.
struct DevInfoData {
  // Must hold the size of this structure before SetupAPI is handed it; Device() sets it for each
  // lookup.
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  // Pointer-sized, so the structure is 32 bytes in a 64-bit process and 28 in a 32-bit one. The
  // layout has to match what SetupAPI expects.
  ULONG_PTR Reserved;
};

using EnumPrintersFn = BOOL(WINAPI*)(DWORD, LPWSTR, DWORD, BYTE*, DWORD, DWORD*, DWORD*);
using GetClassDevsFn = HANDLE(WINAPI*)(const GUID*, LPCWSTR, HWND, DWORD);
using EnumDeviceInfoFn = BOOL(WINAPI*)(HANDLE, DWORD, DevInfoData*);
using GetDeviceRegistryPropertyFn = BOOL(WINAPI*)(HANDLE, DevInfoData*, DWORD, DWORD*, BYTE*, DWORD,
                                                  DWORD*);
using DestroyDeviceInfoListFn = BOOL(WINAPI*)(HANDLE);

// Each pointer starts null, and the methods test it before the call, so a procedure that was not
// bound turns into kFailed instead of a jump through null.
struct Bindings {
  EnumPrintersFn pEnumPrinters = nullptr;
  GetClassDevsFn pGetClassDevs = nullptr;
  EnumDeviceInfoFn pEnumDeviceInfo = nullptr;
  GetDeviceRegistryPropertyFn pGetDeviceRegistryProperty = nullptr;
  DestroyDeviceInfoListFn pDestroyDeviceInfoList = nullptr;
};

// Threads that arrive during the first call wait in call_once until the pointers are set. After
// that the bindings are only read, which is why callers need no lock of their own.
const Bindings& Libraries() {
  static std::once_flag once;
  static Bindings b;
  std::call_once(once, [] {
    HMODULE winspool = LoadLibraryW(L"winspool.drv");
    base::BindProc(winspool, "EnumPrintersW", b.pEnumPrinters);
    HMODULE setupapi = LoadLibraryW(L"setupapi.dll");
    base::BindProc(setupapi, "SetupDiGetClassDevsW", b.pGetClassDevs);
    base::BindProc(setupapi, "SetupDiEnumDeviceInfo", b.pEnumDeviceInfo);
    base::BindProc(setupapi, "SetupDiGetDeviceRegistryPropertyW", b.pGetDeviceRegistryProperty);
    base::BindProc(setupapi, "SetupDiDestroyDeviceInfoList", b.pDestroyDeviceInfoList);
  });
  return b;
}

// Must run straight after the Windows call, since another call on the thread may overwrite the
// last error. A sizing call with a null buffer while printers exist fails with
// ERROR_INSUFFICIENT_BUFFER and becomes kTooSmall, the answer that makes Sized grow its buffer and
// ask again.
Enumerated Outcome(BOOL ok) {
  if (ok) return Enumerated::kOk;
  switch (GetLastError()) {
    case ERROR_INSUFFICIENT_BUFFER: return Enumerated::kTooSmall;
    case ERROR_NO_MORE_ITEMS: return Enumerated::kNoMoreItems;
    default: return Enumerated::kFailed;
  }
}

// Holds no state of its own: the procedures sit in Bindings and the device list travels with the
// caller, so one instance can serve several threads.
class WinEnumeration final : public DeviceEnumeration {
 public:
  Enumerated EnumPrinters(std::byte* buffer, std::uint32_t size, std::uint32_t* needed,
                          std::uint32_t* returned) override {
    auto fn = Libraries().pEnumPrinters;
    if (!fn) return Enumerated::kFailed;
    // DWORD is unsigned long, a different type from std::uint32_t, so the results pass through
    // locals rather than the caller's pointers.
    DWORD n = 0, count = 0;
    // Level 4 makes the spooler write the records that PrinterInfo4 mirrors; the two have to
    // change together.
    const BOOL ok = fn(kPrinterEnumLocal | kPrinterEnumConnections, nullptr, 4,
                       reinterpret_cast<BYTE*>(buffer), size, &n, &count);
    const Enumerated r = Outcome(ok);
    *needed = n;
    *returned = ok ? count : 0;
    return r;
  }

  Enumerated OpenImagingDevices(DeviceList* list) override {
    auto fn = Libraries().pGetClassDevs;
    // A list that could not be destroyed later is not opened at all, or each scan would leak one.
    if (!fn || !Libraries().pDestroyDeviceInfoList) return Enumerated::kFailed;
    HANDLE set = fn(&kImageClass, nullptr, nullptr, kDigcfPresent);
    // This procedure reports failure with INVALID_HANDLE_VALUE, so a test for null would miss it.
    if (set == INVALID_HANDLE_VALUE) return Enumerated::kFailed;
    *list = set;
    return Enumerated::kOk;
  }

  Enumerated EnumDevice(DeviceList list, std::uint32_t index) override {
    // The record is thrown away; only whether the index names a device matters here.
    DevInfoData data{};
    return Device(list, index, &data);
  }

  Enumerated GetDeviceProperty(DeviceList list, std::uint32_t index, DeviceProperty p,
                               std::byte* buffer, std::uint32_t size,
                               std::uint32_t* needed) override {
    DevInfoData data{};
    // The property call wants the device's record, not its index, so the record is fetched anew
    // each time. That keeps SetupAPI's structure out of the interface.
    if (Enumerated r = Device(list, index, &data); r != Enumerated::kOk) return r;
    auto fn = Libraries().pGetDeviceRegistryProperty;
    if (!fn) return Enumerated::kFailed;
    const DWORD property = p == DeviceProperty::kFriendlyName ? kSpdrpFriendlyName
                                                              : kSpdrpDeviceDesc;
    DWORD type = 0, n = 0;
    const BOOL ok = fn(list, &data, property, &type, reinterpret_cast<BYTE*>(buffer), size, &n);
    const Enumerated r = Outcome(ok);
    *needed = n;
    // Other registry types are not a single text, and their bytes must not be read as a name. A
    // kTooSmall passes unchanged, so the type is judged on the call that fills the buffer.
    if (r == Enumerated::kOk && type != REG_SZ) return Enumerated::kFailed;
    return r;
  }

  void CloseDevices(DeviceList list) override {
    if (auto fn = Libraries().pDestroyDeviceInfoList) fn(list);
  }

 private:
  static Enumerated Device(DeviceList list, std::uint32_t index, DevInfoData* data) {
    auto fn = Libraries().pEnumDeviceInfo;
    if (!fn) return Enumerated::kFailed;
    data->cbSize = sizeof(DevInfoData);
    return Outcome(fn(list, index, data));
  }
};

}  // namespace

DeviceEnumeration& PlatformEnumeration() {
  // Built on the first call, which C++ makes safe between threads; the libraries load later, when
  // a method first needs them.
  static WinEnumeration e;
  return e;
}

}  // namespace commands
