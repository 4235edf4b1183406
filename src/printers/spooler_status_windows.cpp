// The spooler's view on Windows: GetPrinterW at level 2 and GetJobW at
// level 1 on a printer handle of each call's own, from winspool.drv loaded
// once on first use. The queue's device is its port: an Internet port's
// URL as it is, a port of the Standard TCP/IP Port monitor as the URI of
// its host from the monitor's settings in the registry, any other port by
// its name (USB001, LPT1:, WSD ports: the hub does not reach those
// itself).
#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "base/library_windows.h"
#include "base/system_message.h"
#include "base/utf16.h"
#include "printers/spooler_status.h"

namespace printers {
namespace {

using OpenPrinterFn = BOOL(WINAPI*)(LPWSTR, HANDLE*, void*);
using ClosePrinterFn = BOOL(WINAPI*)(HANDLE);
using GetPrinterFn = BOOL(WINAPI*)(HANDLE, DWORD, BYTE*, DWORD, DWORD*);
using GetJobFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, BYTE*, DWORD, DWORD*);

struct Procs {
  OpenPrinterFn open = nullptr;
  ClosePrinterFn close = nullptr;
  GetPrinterFn get_printer = nullptr;
  GetJobFn get_job = nullptr;
  bool ok() const { return open && close && get_printer && get_job; }
};

// Bound once, thread-safely; never released.
const Procs& Winspool() {
  static const Procs procs = [] {
    HMODULE lib = LoadLibraryW(L"winspool.drv");
    Procs p;
    base::BindProc(lib, "OpenPrinterW", p.open);
    base::BindProc(lib, "ClosePrinter", p.close);
    base::BindProc(lib, "GetPrinterW", p.get_printer);
    base::BindProc(lib, "GetJobW", p.get_job);
    return p;
  }();
  return procs;
}

// A printer handle, closed on every way out.
class Printer {
 public:
  explicit Printer(const std::string& name) {
    const Procs& p = Winspool();
    if (!p.ok()) {
      error_ = "cannot load winspool.drv";
      return;
    }
    std::u16string wide = base::ToUtf16(name);
    if (name.find('\0') != std::string::npos) {
      error_ = "The printer name is invalid.";
    } else if (!p.open(reinterpret_cast<LPWSTR>(wide.data()), &h_, nullptr)) {
      error_ = base::SystemMessage(GetLastError());
      h_ = nullptr;
    }
  }
  ~Printer() {
    if (h_ != nullptr) Winspool().close(h_);
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  HANDLE get() const { return h_; }
  const std::string& error() const { return error_; }

 private:
  HANDLE h_ = nullptr;
  std::string error_;
};

// A port's setting in the Standard TCP/IP Port monitor's key; nullopt
// when the port has no such value (or is no port of that monitor).
constexpr wchar_t kTcpPorts[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

std::optional<std::string> PortText(const std::wstring& key, const wchar_t* value) {
  wchar_t buffer[256];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return base::ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(buffer), std::wcslen(buffer)));
}

std::optional<DWORD> PortNumber(const std::wstring& key, const wchar_t* value) {
  DWORD n = 0;
  DWORD size = sizeof n;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &n, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return n;
}

// The device behind port: see the top of this file.
std::string PortDevice(const wchar_t* port) {
  if (port == nullptr) return "";
  const std::string name =
      base::ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(port), std::wcslen(port)));
  if (name.find("://") != std::string::npos) return name;
  const std::wstring key = kTcpPorts + std::wstring(port);
  auto protocol = PortNumber(key, L"Protocol");
  if (!protocol) return name;
  std::string host = PortText(key, L"HostName").value_or("");
  if (host.empty()) host = PortText(key, L"IPAddress").value_or("");
  const std::string device =
      TcpPortDevice(host, *protocol, PortNumber(key, L"PortNumber").value_or(0));
  return device.empty() ? name : device;
}

// Calls get twice: once for the size, once with a buffer of that size.
// *code receives the system's error code of a failure.
template <typename Get>
base::Result<std::vector<BYTE>> Fetch(Get get, DWORD* code) {
  DWORD needed = 0;
  *code = 0;
  (void)get(nullptr, 0, &needed);
  if (needed == 0) {
    *code = GetLastError();
    return base::Fail(base::SystemMessage(*code));
  }
  // PRINTER_INFO_2 and JOB_INFO_1 hold pointers: the buffer is aligned
  // for them.
  std::vector<BYTE> buffer(needed + sizeof(void*));
  if (!get(buffer.data(), needed, &needed)) {
    *code = GetLastError();
    return base::Fail(base::SystemMessage(*code));
  }
  return buffer;
}

class WinProbe final : public SpoolerProbe {
 public:
  base::Result<QueueStatus> Queue(const std::string& name) override {
    Printer printer(name);
    if (printer.get() == nullptr) return base::Fail(printer.error());
    DWORD code = 0;
    auto info =
        Fetch([&](BYTE* b, DWORD n,
                  DWORD* need) { return Winspool().get_printer(printer.get(), 2, b, n, need); },
              &code);
    if (!info) return base::Fail(info.error());
    PRINTER_INFO_2W p2;
    std::memcpy(&p2, info->data(), sizeof p2);
    QueueStatus q = FromPrinterInfo2(p2.Status, p2.Attributes, p2.cJobs);
    q.device = PortDevice(p2.pPortName);  // pPortName points into info
    return q;
  }

  base::Result<JobStatus> Job(const std::string& queue, std::uint32_t id) override {
    Printer printer(queue);
    if (printer.get() == nullptr) return base::Fail(printer.error());
    DWORD code = 0;
    auto info =
        Fetch([&](BYTE* b, DWORD n,
                  DWORD* need) { return Winspool().get_job(printer.get(), id, 1, b, n, need); },
              &code);
    if (!info) {
      // The spooler forgets a job once it has printed it.
      if (code == ERROR_INVALID_PARAMETER) {
        return JobStatus{JobStatus::Phase::kCompleted, "", false};
      }
      return base::Fail(info.error());
    }
    JOB_INFO_1W j1;
    std::memcpy(&j1, info->data(), sizeof j1);
    return FromJobInfo1(j1.Status);
  }
};

}  // namespace

SpoolerProbe& PlatformSpoolerProbe() {
  static WinProbe* probe = new WinProbe();  // never destroyed: used until exit
  return *probe;
}

}  // namespace printers
