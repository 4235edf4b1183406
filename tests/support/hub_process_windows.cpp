// Windows body of HubProcess: CreateProcessW in a process group of its own,
// standard error into a file, console events for interrupts.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "base/utf16.h"
#include "support/hub_process.h"

namespace testsupport {
namespace {

using base::Narrow;
using base::Wide;

bool IEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && _stricmp(a.c_str(), b.c_str()) == 0;
}

// Variables a Windows program cannot do without (Winsock needs SystemRoot),
// and Wine's own, which keep a child in the same Wine prefix.
bool IsSystemVariable(const std::string& name) {
  for (const char* n : {"SystemRoot", "windir", "SystemDrive", "ComSpec", "PATHEXT", "TEMP", "TMP",
                        "ProgramData", "ALLUSERSPROFILE", "ProgramFiles", "CommonProgramFiles",
                        "NUMBER_OF_PROCESSORS", "PROCESSOR_ARCHITECTURE"})
    if (IEquals(name, n)) return true;
  return name.rfind("WINE", 0) == 0;
}

std::string ParentVariable(const std::string& name) {
  DWORD n = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::string v(n, '\0');
  v.resize(GetEnvironmentVariableA(name.c_str(), v.data(), n));
  return v;
}

// The child's environment block: the given variables plus the parent's
// system ones, sorted by name as Windows expects.
std::wstring EnvironmentBlock(std::map<std::string, std::string> env) {
  wchar_t* parent = GetEnvironmentStringsW();
  for (const wchar_t* p = parent; p && *p; p += wcslen(p) + 1) {
    std::string entry = Narrow(p);
    size_t eq = entry.find('=', 1);
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    bool given = false;
    for (const auto& [k, v] : env) given = given || IEquals(k, name);
    if (!given && IsSystemVariable(name)) env[name] = entry.substr(eq + 1);
  }
  if (parent) FreeEnvironmentStringsW(parent);
  std::wstring block;
  for (const auto& [k, v] : env) {
    block += Wide(k + "=" + v);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

HANDLE Handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::string OwnDirectory() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  return Narrow(p.substr(0, p.find_last_of(L"\\/") + 1));
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

HubProcess::HubProcess(const std::string& binary, const std::vector<std::string>& args,
                       std::map<std::string, std::string> env, std::filesystem::path stderr_file)
    : stderr_file_(std::move(stderr_file)) {
  if (!env.count("PATH")) env["PATH"] = ParentVariable("PATH");
  std::string exe = binary;
  if (exe.find_first_of("\\/:") == std::string::npos) exe = OwnDirectory() + exe;
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring cmd = Wide(base::process::WindowsCommandLine(argv));
  std::wstring block = EnvironmentBlock(env);

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE err = CreateFileW(stderr_file_.wstring().c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE nul_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, 0, nullptr);
  HANDLE nul_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr);
  if (err == INVALID_HANDLE_VALUE || nul_in == INVALID_HANDLE_VALUE ||
      nul_out == INVALID_HANDLE_VALUE) {
    for (HANDLE h : {err, nul_in, nul_out})
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return;  // not started: pid() stays -1 and WaitListening fails
  }
  // The child inherits these three handles and no other (not this test's
  // own output, nor another child's).
  HANDLE inherit[3] = {nul_in, nul_out, err};
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size);
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                            nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul_in;
  si.StartupInfo.hStdOutput = nul_out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  // On Windows the child shares this console, in a process group of its
  // own, so that Signal can reach it. Under Wine, whose console events do
  // not travel between processes anyway, it gets no console: sharing the
  // test's Wine console with the programs the hub runs made this test
  // program's output stop and, now and then, the programs hang.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                (RunningUnderWine() ? DETACHED_PROCESS : CREATE_NEW_PROCESS_GROUP);
  BOOL started = CreateProcessW(Wide(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE, flags,
                                block.data(), nullptr, &si.StartupInfo, &pi);
  DeleteProcThreadAttributeList(attrs);
  if (started) {
    CloseHandle(pi.hThread);
    process_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
    pid_ = static_cast<pid_t>(pi.dwProcessId);
  }
  for (HANDLE h : {err, nul_in, nul_out})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

HubProcess::~HubProcess() {
  if (process_ == 0) return;
  if (!status_) {
    TerminateProcess(Handle(process_), 1);
    WaitForSingleObject(Handle(process_), 30000);
  }
  CloseHandle(Handle(process_));
}

bool HubProcess::WaitListening(std::uint16_t port, std::chrono::seconds guard) {
  if (process_ == 0) return false;
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  auto deadline = std::chrono::steady_clock::now() + guard;
  bool ok = false;
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    closesocket(s);
    if (ok) break;
    if (Wait(std::chrono::seconds(0))) break;  // exited
    // Polling a condition; the pause only keeps the loop from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  WSACleanup();
  return ok;
}

std::optional<int> HubProcess::Wait(std::chrono::seconds guard) {
  if (status_ || process_ == 0) return status_;
  DWORD ms = static_cast<DWORD>(std::chrono::milliseconds(guard).count());
  if (WaitForSingleObject(Handle(process_), ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(Handle(process_), &code);
  status_ = static_cast<int>(code);
  return status_;
}

void HubProcess::Signal(int sig) {
  if (process_ == 0 || status_) return;
  if (sig == SIGINT) {
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
  } else {
    TerminateProcess(Handle(process_), 1);
  }
}

std::string HubProcess::Stderr() const {
  std::ifstream in(stderr_file_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testsupport
