// The journal's files on Windows: handles shared for reading, writing and
// deletion (so that compaction can rename a new journal over one that is
// open), writes at the end of the file through an OVERLAPPED offset of all
// ones, and FlushFileBuffers. Payload files get the default ACL that they
// inherit from their folder under the user's profile.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "base/files.h"
#include "base/system_message.h"
#include "jobs/file.h"

namespace jobs::file {
namespace {

namespace fs = std::filesystem;

std::unexpected<base::Error> Failed(const char* what, const fs::path& path, DWORD code) {
  return base::Fail(std::string(what) + " " + base::files::PathToUtf8(path) + ": " +
                    base::SystemMessage(code));
}

HANDLE Open(const fs::path& path, DWORD disposition) {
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
  HANDLE h = file::Open(path, truncate ? CREATE_ALWAYS : OPEN_ALWAYS);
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
  if (ec) return base::Fail("mkdir " + base::files::PathToUtf8(dir) + ": " + ec.message());
  return base::Ok();
}

base::Status WritePrivateFile(const fs::path& path, std::string_view data) {
  HANDLE h = file::Open(path, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return Failed("open", path, GetLastError());
  const DWORD e = WriteAll(h, data, false);
  CloseHandle(h);
  if (e != 0) return Failed("write", path, e);
  return base::Ok();
}

}  // namespace jobs::file
