// A printer's capabilities on Windows: its driver's answers through
// winspool.drv (DeviceCapabilitiesW, and DocumentPropertiesW for the
// default DEVMODE), mapped by DeviceA4Capabilities.
//
// The four procedures are bound once for the whole process from
// winspool.drv (LoadedWinspool), on first use; the bindings are never
// released.
// Each query opens the printer and closes it before it returns.
#include <windows.h>

#include <memory>
#include <vector>

#include "base/library_windows.h"
#include "base/log.h"
#include "base/system_message.h"
#include "base/utf16.h"
#include "printers/a4_device_caps.h"
#include "printers/a4_options.h"
#include "printers/winspool_windows.h"

namespace printers {

// The shell road takes no job options (see DocumentShell).
const bool kA4OptionsPrinted = false;

namespace {

using base::Wide;

using DeviceCapabilitiesFn = int(WINAPI*)(LPCWSTR, LPCWSTR, WORD, LPWSTR, const DEVMODEW*);
using DocumentPropertiesFn = LONG(WINAPI*)(HWND, HANDLE, LPWSTR, DEVMODEW*, DEVMODEW*, DWORD);

struct Bindings {
  DeviceCapabilitiesFn device_capabilities = nullptr;
  DocumentPropertiesFn document_properties = nullptr;
  OpenPrinterFn open_printer = nullptr;
  ClosePrinterFn close_printer = nullptr;
  std::string load_error;  // why they cannot be called; empty when they can
};

const Bindings& Winspool() {
  static const Bindings bindings = [] {
    const WinspoolLibrary& lib = LoadedWinspool();
    Bindings b;
    base::BindProc(lib.module, "DeviceCapabilitiesW", b.device_capabilities);
    base::BindProc(lib.module, "DocumentPropertiesW", b.document_properties);
    base::BindProc(lib.module, "OpenPrinterW", b.open_printer);
    base::BindProc(lib.module, "ClosePrinter", b.close_printer);
    if (lib.module == nullptr) b.load_error = lib.error;
    else if (!b.device_capabilities || !b.document_properties || !b.open_printer ||
             !b.close_printer)
      b.load_error = "winspool.drv lacks the procedures that describe a printer";
    return b;
  }();
  return bindings;
}

// A name of a fixed-width DeviceCapabilitiesW slot, up to its first NUL.
std::string SlotName(const wchar_t* slot, std::size_t width) {
  std::size_t n = 0;
  while (n < width && slot[n] != L'\0') ++n;
  return base::Narrow(std::wstring_view(slot, n));
}

class WinspoolDevice final : public PrinterDevice {
 public:
  base::Result<DeviceDefaults> Defaults(const std::string& printer) override {
    const Bindings& b = Winspool();
    if (!b.load_error.empty()) return base::Fail(b.load_error);
    std::wstring name = Wide(printer);
    HANDLE handle = nullptr;
    if (!b.open_printer(name.data(), &handle, nullptr)) {
      return base::Fail("cannot open printer " + base::log::Quote(printer) + ": " +
                        base::SystemMessage(GetLastError()));
    }
    const std::unique_ptr<void, void (*)(HANDLE)> owner(handle, [](HANDLE h) {
      Winspool().close_printer(h);
    });
    const LONG size = b.document_properties(nullptr, handle, name.data(), nullptr, nullptr, 0);
    if (size < static_cast<LONG>(sizeof(DEVMODEW))) {
      return base::Fail("the driver of printer " + base::log::Quote(printer) +
                        " gives no default settings");
    }
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size));
    auto* mode = reinterpret_cast<DEVMODEW*>(buffer.data());
    if (b.document_properties(nullptr, handle, name.data(), mode, nullptr, DM_OUT_BUFFER) != IDOK) {
      return base::Fail("the driver of printer " + base::log::Quote(printer) +
                        " gives no default settings");
    }
    DeviceDefaults d;
    if (mode->dmFields & DM_PAPERSIZE) d.paper = static_cast<std::uint16_t>(mode->dmPaperSize);
    return d;
  }

  std::vector<DevicePaper> Papers(const std::string& printer) override {
    const std::wstring name = Wide(printer);
    const int n = Count(name, DC_PAPERS);
    if (n <= 0 || Count(name, DC_PAPERNAMES) != n) return {};
    std::vector<WORD> ids(static_cast<std::size_t>(n));
    std::vector<wchar_t> names(static_cast<std::size_t>(n) * 64);
    if (Fill(name, DC_PAPERS, ids.data()) != n || Fill(name, DC_PAPERNAMES, names.data()) != n)
      return {};
    std::vector<DevicePaper> out;
    for (int i = 0; i < n; ++i) out.push_back({ids[i], SlotName(&names[i * 64], 64)});
    return out;
  }

  std::vector<std::string> Bins(const std::string& printer) override {
    const std::wstring name = Wide(printer);
    const int n = Count(name, DC_BINNAMES);
    if (n <= 0) return {};
    std::vector<wchar_t> names(static_cast<std::size_t>(n) * 24);
    if (Fill(name, DC_BINNAMES, names.data()) != n) return {};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(SlotName(&names[i * 24], 24));
    return out;
  }

  std::vector<std::pair<long, long>> Resolutions(const std::string& printer) override {
    const std::wstring name = Wide(printer);
    const int n = Count(name, DC_ENUMRESOLUTIONS);
    if (n <= 0) return {};
    std::vector<LONG> pairs(static_cast<std::size_t>(n) * 2);
    if (Fill(name, DC_ENUMRESOLUTIONS, pairs.data()) != n) return {};
    std::vector<std::pair<long, long>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(pairs[i * 2], pairs[i * 2 + 1]);
    return out;
  }

  long Ask(const std::string& printer, Value value) override {
    WORD cap = DC_COPIES;
    switch (value) {
      case Value::kDuplex: cap = DC_DUPLEX; break;
      case Value::kColorDevice: cap = DC_COLORDEVICE; break;
      case Value::kCopies: cap = DC_COPIES; break;
      case Value::kOrientation: cap = DC_ORIENTATION; break;
    }
    return Count(Wide(printer), cap);
  }

 private:
  // DeviceCapabilitiesW with no output: the number of values, or the
  // single answer (-1 when the driver cannot say). The port is left to the
  // spooler, which knows the printer's own.
  static int Count(const std::wstring& printer, WORD cap) { return Fill(printer, cap, nullptr); }
  static int Fill(const std::wstring& printer, WORD cap, void* out) {
    const Bindings& b = Winspool();
    if (!b.load_error.empty()) return -1;
    return b.device_capabilities(printer.c_str(), nullptr, cap, static_cast<LPWSTR>(out), nullptr);
  }
};

}  // namespace

base::Result<A4Capabilities> QueryA4Capabilities(const std::string& queue) {
  WinspoolDevice device;
  return DeviceA4Capabilities(device, queue);
}

}  // namespace printers
