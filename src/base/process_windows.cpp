// Windows body of the program runner: CreateProcessW with the pipe ends
// passed through an explicit handle list, so programs that other threads
// start at the same moment inherit none of them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <thread>
#include <utility>

#include "base/process.h"
#include "base/system_message.h"
#include "base/utf16.h"

namespace base::process {
namespace {

// Owns one handle, with null for none. It can be moved but not copied, so each handle is closed
// once.
class Handle {
 public:
  Handle() = default;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null. Mapping it to null lets one
  // null test cover both, as Run does for NUL.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The system's text as one clause of a longer message: without its full stop.
std::string SystemText(DWORD err) {
  std::string text = SystemMessage(err);
  if (text.ends_with('.')) text.pop_back();
  return text;
}

bool EndsWithNoCase(const std::wstring& s, const wchar_t* suffix) {
  size_t n = std::wcslen(suffix);
  // The length test comes first, so the pointer never falls before the start of a name shorter
  // than the suffix.
  return s.size() >= n && _wcsicmp(s.c_str() + s.size() - n, suffix) == 0;
}

bool IsFile(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring PathVariable() {
  // With no buffer the call returns the size including the closing null; the second call returns
  // the length without it, and the resize drops the extra character. For "C:\a" these are 5 and 4.
  DWORD len = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (len == 0) return {};
  std::wstring path(len, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), len));
  return path;
}

// The program's full path, searched in PATH only (see the header).
std::wstring LookPath(const std::wstring& name) {
  // A name with any other ending gets both suffixes added, so "tool.bat" is looked up as
  // "tool.bat.exe" and "tool.bat.com" and the batch file itself is never matched.
  std::vector<std::wstring> names;
  if (EndsWithNoCase(name, L".exe") || EndsWithNoCase(name, L".com")) {
    names.push_back(name);
  } else {
    names.push_back(name + L".exe");
    names.push_back(name + L".com");
  }
  // The colon counts as well, so a name with a drive such as "C:tool" is not searched for in PATH.
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    for (const auto& n : names)
      if (IsFile(n)) return n;
    return {};
  }
  const std::wstring path = PathVariable();
  if (path.empty()) return {};
  size_t start = 0;
  // "<=" lets a PATH ending in ";" yield one last empty entry, which is skipped below. After the
  // last entry start is path.size() + 1, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    // An empty entry would leave the bare file name, which Windows resolves against the current
    // directory.
    if (!dir.empty()) {
      if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      for (const auto& n : names)
        if (IsFile(dir + n)) return dir + n;
    }
    start = end + 1;
  }
  return {};
}

// Reads until ReadFile fails, which is how a pipe reports that its last write end is closed.
void ReadAll(HANDLE h, std::string& sink) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) sink.append(buf, got);
}

}  // namespace

std::string ExecutableSearchPath() { return Narrow(PathVariable()); }

// A console's input, and nothing else: NUL is a character device too (as
// a service's, a scheduled task's or a script's redirected input is), but
// it has no console mode.
bool StdinIsTerminal() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return in != nullptr && in != INVALID_HANDLE_VALUE && ::GetConsoleMode(in, &mode) != 0;
}

Result<Exit> Run(const std::string& program, const std::vector<std::string>& args,
                 Capture capture) {
  std::wstring exe = LookPath(Wide(program));
  if (exe.empty()) {
    return Fail(
        Error("start " + program + ": " + SystemText(ERROR_FILE_NOT_FOUND), ErrorKind::kNotFound));
  }

  // The program receives the full path that was found as its first item, not the name the caller
  // gave.
  std::vector<std::string> argv{Narrow(exe)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring cmd = Wide(WindowsCommandLine(argv));

  // Handles named in the handle list must be inheritable, so the pipes are created that way. The
  // read ends, which the child has no use for, are switched back right after.
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return Fail("pipe: " + SystemText(GetLastError()));
  Handle out_r(r), out_w(w);
  SetHandleInformation(out_r.get(), HANDLE_FLAG_INHERIT, 0);
  Handle err_r, err_w;
  if (capture == Capture::kSeparate) {
    if (!CreatePipe(&r, &w, &sa, 0)) return Fail("pipe: " + SystemText(GetLastError()));
    err_r = Handle(r);
    err_w = Handle(w);
    SetHandleInformation(err_r.get(), HANDLE_FLAG_INHERIT, 0);
  }
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr));
  if (!null_in.get()) return Fail("open NUL: " + SystemText(GetLastError()));

  // With kCombined err_w is null and comes last, so a count of 2 leaves it out of the list.
  HANDLE inherit[3] = {null_in.get(), out_w.get(), err_w.get()};
  DWORD n_inherit = capture == Capture::kSeparate ? 3 : 2;
  SIZE_T attr_size = 0;
  // This call is expected to fail; it only reports the size needed for the buffer.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    return Fail("start " + program + ": " + SystemText(GetLastError()));
  // Declared after attr_buf and inherit, so it is destroyed before them: the list is deleted while
  // its memory and the array it points to still exist.
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { DeleteProcThreadAttributeList(a); }
  } attr_guard{attrs};
  // The list keeps a pointer to inherit and not a copy, so the array has to last until the process
  // has been created.
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 n_inherit * sizeof(HANDLE), nullptr, nullptr))
    return Fail("start " + program + ": " + SystemText(GetLastError()));

  STARTUPINFOEXW si{};
  // The size of the extended structure, which goes together with EXTENDED_STARTUPINFO_PRESENT
  // below; without that flag the handle list would not be used.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = out_w.get();
  si.StartupInfo.hStdError = capture == Capture::kSeparate ? err_w.get() : out_w.get();
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  // The path is passed separately, so Windows does no search of its own. The command line must be
  // writable, since CreateProcessW may change it. TRUE allows inheritance, which the handle list
  // then narrows.
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &si.StartupInfo, &pi))
    return Fail("start " + program + ": " + SystemText(GetLastError()));
  Handle process(pi.hProcess), thread(pi.hThread);
  // Only the child keeps the write ends, so end of file means it is done.
  out_w.reset();
  err_w.reset();
  null_in.reset();

  Exit exit;
  if (capture == Capture::kSeparate) {
    // ReadFile blocks, so reading the pipes one after the other could hang: the child would wait
    // on a full error pipe while this thread waits for output. Each thread fills its own string,
    // and the join comes before exit is returned.
    std::thread err_reader([&] { ReadAll(err_r.get(), exit.err); });
    ReadAll(out_r.get(), exit.out);
    err_reader.join();
  } else {
    ReadAll(out_r.get(), exit.out);
  }
  // End of file does not prove that the program has ended, since it may close its outputs early;
  // the exit code is final only after this wait.
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code))
    return Fail("wait " + program + ": " + SystemText(GetLastError()));
  // Codes from 2^31 up turn negative: 0xC0000005 becomes -1073741819. That is still not 0, so ok()
  // is false.
  exit.code = static_cast<int>(code);
  return exit;
}

}  // namespace base::process
