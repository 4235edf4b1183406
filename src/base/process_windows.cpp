#include <windows.h>

#include <thread>

#include "base/process.h"

namespace base::process {
namespace {

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string SystemMessage(DWORD code) {
  char* buf = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&buf), 0, nullptr);
  std::string msg = n ? std::string(buf, n) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == '.'))
    msg.pop_back();
  return msg;
}

struct Handle {
  HANDLE h = nullptr;
  ~Handle() { Reset(); }
  void Reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

void Drain(HANDLE h, std::string* sink) {
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink->append(buf, n);
}

}  // namespace

Result<Output> Run(const std::string& program, const std::vector<std::string>& args,
                   const Options& opts) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle out_r, out_w, err_r, err_w, in;
  if (!CreatePipe(&out_r.h, &out_w.h, &sa, 0)) return Fail("pipe: " + SystemMessage(GetLastError()));
  SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
  if (!opts.merge_stderr) {
    if (!CreatePipe(&err_r.h, &err_w.h, &sa, 0))
      return Fail("pipe: " + SystemMessage(GetLastError()));
    SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);
  }
  in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                     0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.h;
  si.hStdOutput = out_w.h;
  si.hStdError = opts.merge_stderr ? out_w.h : err_w.h;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = Widen(WindowsCommandLine(program, args));
  // No application name: CreateProcessW then searches the path for program.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return Fail("exec: \"" + program + "\": " + SystemMessage(GetLastError()));
  }
  Handle process{pi.hProcess}, thread{pi.hThread};
  out_w.Reset();
  err_w.Reset();

  Output result;
  std::thread err_reader;
  if (!opts.merge_stderr) err_reader = std::thread(Drain, err_r.h, &result.err);
  Drain(out_r.h, &result.out);
  if (err_reader.joinable()) err_reader.join();
  WaitForSingleObject(process.h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace base::process
