// Files on Windows: paths are UTF-16 (converted from and to UTF-8 without
// the ANSI code page), files are read through handles that share deletion,
// and renames over a file another program holds for a moment are retried.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/files.h"
#include "base/files_platform.h"
#include "base/system_message.h"
#include "base/utf16.h"

namespace base::files {
namespace fs = std::filesystem;

namespace detail {

Result<std::FILE*> CreateNew(const fs::path& p, const fs::path& shown) {
  const int fd =
      _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    if (errno == EEXIST) return nullptr;
    return Fail(OpError("open", shown, errno));
  }
  std::FILE* f = _fdopen(fd, "wb");
  if (!f) {
    const int err = errno;
    _close(fd);
    std::error_code ec;
    fs::remove(p, ec);
    return Fail(OpError("open", shown, err));
  }
  return f;
}

void RemoveIfAbandoned(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

int SyncFile(std::FILE* f) { return _commit(_fileno(f)); }

// Windows renames no file that is open without sharing it for deletion.
Status ReadyForRename(TempFile& tmp) { return tmp.Close(); }

void RenameOver(const fs::path& from, const fs::path& to, std::error_code& ec) {
  constexpr int kPatienceMs = 2000;
  int waited_ms = 0;
  for (int wait_ms = 1;; wait_ms = std::min(2 * wait_ms, 250)) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      ec.clear();
      return;
    }
    const DWORD e = GetLastError();
    ec.assign(static_cast<int>(e), std::system_category());
    if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || waited_ms >= kPatienceMs)
      return;
    Sleep(static_cast<DWORD>(wait_ms));
    waited_ms += wait_ms;
  }
}

}  // namespace detail

namespace {

// A DACL granting the current user alone full access, protected from the
// folder's inherited entries; its memory lives as long as the object.
class OwnerOnlyDacl {
 public:
  bool Build() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD len = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &len);
    user_.resize(len);
    const BOOL got = len > 0 && GetTokenInformation(token, TokenUser, user_.data(), len, &len);
    CloseHandle(token);
    if (!got) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(size);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    return InitializeAcl(acl, size, ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
           InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  SECURITY_DESCRIPTOR* descriptor() { return &sd_; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR sd_{};
};

}  // namespace

Result<OwnedFile> OpenPrivateForAppend(const fs::path& path) {
  OwnerOnlyDacl dacl;
  if (!dacl.Build()) {
    return Fail("open " + PathToUtf8(path) + ": " + base::SystemMessage(GetLastError()));
  }
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), dacl.descriptor(), FALSE};
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Fail("open " + PathToUtf8(path) + ": " + base::SystemMessage(GetLastError()));
  }
  // OPEN_ALWAYS gives an existing file its old DACL: replace it.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    (void)SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, dacl.descriptor());
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return Fail(detail::OpError("open", path, errno));
  }
  std::FILE* f = _fdopen(fd, "ab");
  if (!f) {
    const int err = errno;
    _close(fd);
    return Fail(detail::OpError("open", path, err));
  }
  return OwnedFile(f);
}

using detail::Settled;
using detail::TooLarge;

std::string HomeDir() {
  const wchar_t* h = _wgetenv(L"USERPROFILE");
  return h ? Narrow(h) : std::string();
}

fs::path StateDir() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local && *local) return fs::path(local) / L"Varend Hub";
  const wchar_t* h = _wgetenv(L"USERPROFILE");
  if (h && *h) return fs::path(h) / L"AppData" / L"Local" / L"Varend Hub";
  return {};
}

std::string PathToUtf8(const fs::path& p) { return Narrow(p.native()); }

fs::path PathFromUtf8(std::string_view s) { return fs::path(Wide(s)); }

bool NamesDevice(std::string_view name) {
  // Windows maps these names to devices whatever the extension, and
  // ignores trailing spaces before it.
  std::string base(name.substr(0, name.find('.')));
  for (char& c : base)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn",    "aux",
                                                             "nul", "conin$", "conout$"};
  if (std::find(kPlain.begin(), kPlain.end(), base) != kPlain.end()) return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) &&
         base[3] >= '1' && base[3] <= '9';
}

Result<std::optional<FileContent>> ReadIfChanged(const fs::path& path,
                                                 const std::optional<FileStamp>& unless,
                                                 std::uint64_t max_size) {
  FileContent out;
  // Shared for deletion too, so that a change renaming a new file over this
  // one while it is read (WriteAtomic) does not fail with a sharing
  // violation, as it would with the C runtime's default sharing.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::optional<FileContent>();
    return Fail("open " + PathToUtf8(path) + ": " +
                std::system_category().message(static_cast<int>(e)));
  }
  struct HandleCloser {
    HANDLE h;
    ~HandleCloser() { CloseHandle(h); }
  } closer{h};
  const auto fail = [&](const char* op) {
    return Fail(std::string(op) + " " + PathToUtf8(path) + ": " +
                std::system_category().message(static_cast<int>(GetLastError())));
  };
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(h, &info) ||
      !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return fail("stat");
  // FILETIME counts 100 ns from 1601; the stamps count nanoseconds from 1970.
  const auto unix_ns = [](std::int64_t ticks) { return (ticks - 116444736000000000LL) * 100; };
  out.stamp.device = info.dwVolumeSerialNumber;
  out.stamp.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  out.stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  out.stamp.modified = unix_ns(basic.LastWriteTime.QuadPart);
  out.stamp.changed = unix_ns(basic.ChangeTime.QuadPart);
  out.settled = Settled(out.stamp);
  if (unless && *unless == out.stamp) return std::optional<FileContent>(std::move(out));
  if (out.stamp.size > max_size) return Fail(TooLarge(path, max_size));
  std::string data;
  char buf[16384];
  DWORD n = 0;
  for (;;) {
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return fail("read");
    if (n == 0) break;
    if (data.size() + n > max_size) return Fail(TooLarge(path, max_size));
    data.append(buf, n);
  }
  out.data = std::move(data);
  return std::optional<FileContent>(std::move(out));
}

}  // namespace base::files

namespace base::files {

// The journal's files on Windows: handles shared for reading, writing and
// deletion (so that compaction can rename a new journal over one that is
// open), writes at the end of the file through an OVERLAPPED offset of all
// ones, and FlushFileBuffers. Payload files get the default ACL that they
// inherit from their folder under the user's profile.

namespace {

namespace fs = std::filesystem;

std::unexpected<base::Error> Failed(const char* what, const fs::path& path, DWORD code) {
  return base::Fail(std::string(what) + " " + PathToUtf8(path) + ": " + base::SystemMessage(code));
}

HANDLE OpenShared(const fs::path& path, DWORD disposition) {
  return CreateFileW(path.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes all of data; at the end of the file when append, else at the
// handle's position. 0 or the system's error code.
DWORD WriteAll(HANDLE h, std::string_view data, bool append) {
  while (!data.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFF;
    at.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    if (!WriteFile(h, data.data(), piece, &written, append ? &at : nullptr)) return GetLastError();
    data.remove_prefix(written);
  }
  return 0;
}

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

base::Result<std::unique_ptr<AppendFile>> AppendFile::Open(const fs::path& path, bool truncate) {
  HANDLE h = OpenShared(path, truncate ? CREATE_ALWAYS : OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return Failed("open", path, GetLastError());
  return std::unique_ptr<AppendFile>(new AppendFile(reinterpret_cast<std::intptr_t>(h), path));
}

AppendFile::~AppendFile() { CloseHandle(AsHandle(handle_)); }

base::Status AppendFile::Write(std::string_view data) {
  if (DWORD e = WriteAll(AsHandle(handle_), data, true)) return Failed("write", path_, e);
  return base::Ok();
}

base::Status AppendFile::Sync() {
  if (!FlushFileBuffers(AsHandle(handle_))) return Failed("sync", path_, GetLastError());
  return base::Ok();
}

base::Status RenameOver(const fs::path& from, const fs::path& to) {
  constexpr int kPatienceMs = 2000;
  int waited_ms = 0;
  for (int wait_ms = 1;; wait_ms = std::min(2 * wait_ms, 250)) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return base::Ok();
    }
    const DWORD e = GetLastError();
    if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || waited_ms >= kPatienceMs) {
      return Failed("rename", to, e);
    }
    Sleep(static_cast<DWORD>(wait_ms));
    waited_ms += wait_ms;
  }
}

base::Status MakePrivateDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::Fail("mkdir " + PathToUtf8(dir) + ": " + ec.message());
  return base::Ok();
}

base::Status WritePrivateFile(const fs::path& path, std::string_view data) {
  HANDLE h = OpenShared(path, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return Failed("open", path, GetLastError());
  const DWORD e = WriteAll(h, data, false);
  CloseHandle(h);
  if (e != 0) return Failed("write", path, e);
  return base::Ok();
}

base::Result<std::unique_ptr<Lock>> Lock::Take(const fs::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed("lock", path, GetLastError());
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION) {
      return base::Fail(base::files::PathToUtf8(path) + " is held by another process");
    }
    return Failed("lock", path, code);
  }
  return std::unique_ptr<Lock>(new Lock(reinterpret_cast<std::intptr_t>(h)));
}

Lock::~Lock() { CloseHandle(AsHandle(handle_)); }

}  // namespace base::files
