#include <windows.h>

#include <mutex>

#include "base/utf16.h"
#include "printers/a4.h"

namespace printers {
namespace {

using base::Wide;

using ShellExecuteWFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

// shell32.dll and its ShellExecuteW, each looked up once, on first use.
class WindowsDocumentShell final : public DocumentShell {
 public:
  long PrintTo(const std::string& file, const std::string& parameters) override {
    std::call_once(loaded_, [this] {
      shell32_ = LoadLibraryW(L"shell32.dll");
      if (shell32_)
        shell_execute_ = reinterpret_cast<ShellExecuteWFn>(
            reinterpret_cast<void*>(GetProcAddress(shell32_, "ShellExecuteW")));
    });
    if (!shell_execute_) return SE_ERR_DLLNOTFOUND;
    std::wstring f = Wide(file), p = Wide(parameters);
    HINSTANCE r = shell_execute_(nullptr, L"printto", f.c_str(), p.c_str(), L".", 0);
    return static_cast<long>(reinterpret_cast<INT_PTR>(r));
  }

 private:
  std::once_flag loaded_;
  HMODULE shell32_ = nullptr;
  ShellExecuteWFn shell_execute_ = nullptr;
};

}  // namespace

DocumentShell& PlatformDocumentShell() {
  static WindowsDocumentShell shell;
  return shell;
}

}  // namespace printers
