#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "base/utf16.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace base::files {
namespace fs = std::filesystem;

std::string ErrnoText(int err) { return std::generic_category().message(err); }

namespace {

Error OpError(std::string_view op, const fs::path& p, int err) {
  return Error(std::string(op) + " " + PathToUtf8(p) + ": " + ErrnoText(err));
}

std::string RandomDigits() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 10000000000ULL);
}

int SyncFile(std::FILE* f) {
#ifdef _WIN32
  return _commit(_fileno(f));
#else
  return fsync(fileno(f));
#endif
}

// Renames from over to. On Windows the rename fails while another program
// has the old file open without sharing it for deletion (a virus scanner,
// an editor, a backup tool); such holds are brief, so the rename is tried
// again for up to about two seconds before its error is returned.
void RenameOver(const fs::path& from, const fs::path& to, std::error_code& ec) {
#ifdef _WIN32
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
#else
  fs::rename(from, to, ec);
#endif
}

}  // namespace

std::string HomeDir() {
#ifdef _WIN32
  const wchar_t* h = _wgetenv(L"USERPROFILE");
  return h ? Narrow(h) : std::string();
#else
  const char* h = std::getenv("HOME");
  return h ? std::string(h) : std::string();
#endif
}

std::string PathToUtf8(const fs::path& p) {
#ifdef _WIN32
  return Narrow(p.native());
#else
  return p.native();
#endif
}

fs::path PathFromUtf8(std::string_view s) {
#ifdef _WIN32
  return fs::path(Wide(s));
#else
  return fs::path(s);
#endif
}

Result<std::optional<std::string>> ReadIfExists(const fs::path& path) {
#ifdef _WIN32
  // Shared for deletion too, so that a change renaming a new file over this
  // one while it is read (WriteAtomic) does not fail with a sharing
  // violation, as it would with the C runtime's default sharing.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return Fail("open " + PathToUtf8(path) + ": " + std::system_category().message(static_cast<int>(e)));
  }
  std::string data;
  char buf[16384];
  DWORD n = 0;
  for (;;) {
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      const DWORD e = GetLastError();
      CloseHandle(h);
      return Fail("read " + PathToUtf8(path) + ": " +
                  std::system_category().message(static_cast<int>(e)));
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  CloseHandle(h);
#else
  // Read on every request (the token), so kept to as few system calls as a
  // small file allows: open, fstat, one read that finds the end, close.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return std::optional<std::string>();
    return Fail(OpError("open", path, err));
  }
  struct stat st {};
  size_t expect = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  std::string data(expect + 1, '\0');
  size_t have = 0;
  int err = 0;
  for (;;) {
    if (have == data.size()) data.resize(data.size() * 2 + 4096);
    ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    // A regular file reads short only at its end.
    if (S_ISREG(st.st_mode) && have < data.size()) break;
  }
  data.resize(have);
  ::close(fd);
  if (err != 0) return Fail(OpError("read", path, err));
#endif
  return std::optional<std::string>(std::move(data));
}

Result<TempFile> TempFile::Create(const fs::path& dir, std::string_view pattern,
                                  bool remove_on_close) {
  std::string pat(pattern);
  size_t star = pat.rfind('*');
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = star == std::string::npos
                           ? pat + RandomDigits()
                           : pat.substr(0, star) + RandomDigits() + pat.substr(star + 1);
    fs::path p = dir / PathFromUtf8(name);
    // Created only if no file has the name, so no one else's file is ever
    // reused.
#ifdef _WIN32
    const int fd =
        _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(OpError("open", p, errno));
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) {
      const int err = errno;
      _close(fd);
      std::error_code ec;
      fs::remove(p, ec);
      return Fail(OpError("open", p, err));
    }
#else
    std::FILE* f = std::fopen(p.c_str(), "wbx");
    if (!f) {
      if (errno == EEXIST) continue;
      return Fail(OpError("open", p, errno));
    }
#endif
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    return TempFile(std::move(p), f, remove_on_close);
  }
  return Fail("open " + PathToUtf8(dir / PathFromUtf8(pat)) +
              ": too many temporary files with this pattern");
}

TempFile::TempFile(TempFile&& o) noexcept
    : path_(std::move(o.path_)), f_(std::exchange(o.f_, nullptr)), remove_(o.remove_) {
  o.remove_ = false;
}

TempFile::~TempFile() {
  if (f_) std::fclose(f_);
  if (remove_) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
}

Status TempFile::Write(std::string_view data) {
  if (!f_) return Fail(OpError("write", path_, EBADF));
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f_) != data.size())
    return Fail(OpError("write", path_, errno));
  return Ok();
}

Status TempFile::Close() {
  if (!f_) return Fail(OpError("close", path_, EBADF));
  std::FILE* f = std::exchange(f_, nullptr);
  int err = 0;
  if (std::fflush(f) != 0 || SyncFile(f) != 0) err = errno;
  if (std::fclose(f) != 0 && err == 0) err = errno;
  if (err != 0) return Fail(OpError("write", path_, err));
  return Ok();
}

Status WriteAtomic(const fs::path& path, std::string_view data) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      fs::create_directories(dir, ec);
      if (ec) return Fail("mkdir " + PathToUtf8(dir) + ": " + ec.message());
      fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::replace, ec);
    }
  }
  auto tmp = TempFile::Create(dir.empty() ? fs::path(".") : dir,
                              "." + PathToUtf8(path.filename()) + ".tmp-*",
                              /*remove_on_close=*/true);
  if (!tmp) return Fail(tmp.error());
  if (auto s = tmp->Write(data); !s) return s;
  if (auto s = tmp->Close(); !s) return s;
  std::error_code ec;
  RenameOver(tmp->path(), path, ec);
  if (ec) {
    return Fail("rename " + PathToUtf8(tmp->path()) + " " + PathToUtf8(path) + ": " +
                ec.message());
  }
  tmp->Keep();  // it is the file at path now
  return Ok();
}

}  // namespace base::files
