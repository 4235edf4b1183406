#include <windows.h>

#include <mutex>

#include "base/library_windows.h"
#include "base/utf16.h"
#include "printers/a4.h"

namespace printers {
namespace {

using base::Wide;

using ShellExecuteWFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

// What ShellExecuteW's error codes mean, as its documentation says.
std::string Meaning(long code) {
  switch (code) {
    case 0:
    case SE_ERR_OOM: return "out of memory";
    case SE_ERR_FNF: return "the document file was not found";
    case SE_ERR_PNF: return "the document's folder was not found";
    case SE_ERR_ACCESSDENIED: return "access denied";
    case ERROR_BAD_FORMAT: return "the printing application is not a valid program";
    case SE_ERR_SHARE: return "a sharing violation";
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return "no application is registered to print PDF documents";
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return "the printing application did not answer";
    case SE_ERR_DLLNOTFOUND: return "a library the printing application needs was not found";
    // An empty reason makes PrintA4 report the bare code.
    default: return "";
  }
}

// shell32.dll and its ShellExecuteW, each looked up once, on first use.
class WindowsDocumentShell final : public DocumentShell {
 public:
  // The shell takes no job options (see DocumentShell).
  ShellAnswer PrintTo(const std::string& file, const std::string& parameters,
                      const JobOptions&) override {
    std::call_once(loaded_, [this] {
      shell32_ = LoadLibraryW(L"shell32.dll");
      base::BindProc(shell32_, "ShellExecuteW", shell_execute_);
    });
    if (!shell_execute_)
      return {SE_ERR_DLLNOTFOUND, "shell32.dll cannot be loaded", std::nullopt, true};
    std::wstring f = Wide(file), p = Wide(parameters);
    HINSTANCE r = shell_execute_(nullptr, L"printto", f.c_str(), p.c_str(), L".", 0);
    const long code = static_cast<long>(reinterpret_cast<INT_PTR>(r));
    // A refusal launched nothing, except where a DDE conversation with an
    // application already started failed: that one may have printed.
    const bool dde = code == SE_ERR_DDETIMEOUT || code == SE_ERR_DDEFAIL || code == SE_ERR_DDEBUSY;
    // The shell names no job.
    return {code, code > 32 ? "" : Meaning(code), std::nullopt, code <= 32 && !dde};
  }

 private:
  std::once_flag loaded_;
  HMODULE shell32_ = nullptr;
  ShellExecuteWFn shell_execute_ = nullptr;
};

}  // namespace

const bool kA4JobsFollowed = false;

DocumentShell& PlatformDocumentShell() {
  static WindowsDocumentShell shell;
  return shell;
}

}  // namespace printers
