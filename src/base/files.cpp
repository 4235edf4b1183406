#include "base/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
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
  return Error(std::string(op) + " " + p.string() + ": " + ErrnoText(err));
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

}  // namespace

std::string HomeDir() {
#ifdef _WIN32
  const char* h = std::getenv("USERPROFILE");
#else
  const char* h = std::getenv("HOME");
#endif
  return h ? std::string(h) : std::string();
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
    return Fail("open " + path.string() + ": " + std::system_category().message(static_cast<int>(e)));
  }
  std::string data;
  char buf[16384];
  DWORD n = 0;
  int err = 0;
  std::string err_text;
  for (;;) {
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      err = 1;
      err_text = std::system_category().message(static_cast<int>(GetLastError()));
      break;
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  CloseHandle(h);
  if (err != 0) return Fail("read " + path.string() + ": " + err_text);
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
#endif
  if (err != 0) return Fail(OpError("read", path, err));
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
    fs::path p = dir / name;
    // "x": fail if the file exists, so no one else's file is ever reused.
    std::FILE* f = std::fopen(p.string().c_str(), "wbx");
    if (!f) {
      if (errno == EEXIST) continue;
      return Fail(OpError("open", p, errno));
    }
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    return TempFile(std::move(p), f, remove_on_close);
  }
  return Fail("open " + (dir / pat).string() + ": too many temporary files with this pattern");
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
      if (ec) return Fail("mkdir " + dir.string() + ": " + ec.message());
      fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::replace, ec);
    }
  }
  auto tmp = TempFile::Create(dir.empty() ? fs::path(".") : dir,
                              "." + path.filename().string() + ".tmp-*", /*remove_on_close=*/true);
  if (!tmp) return Fail(tmp.error());
  if (auto s = tmp->Write(data); !s) return s;
  if (auto s = tmp->Close(); !s) return s;
  std::error_code ec;
  fs::rename(tmp->path(), path, ec);
  if (ec) return Fail("rename " + tmp->path().string() + " " + path.string() + ": " + ec.message());
  tmp->Keep();  // it is the file at path now
  return Ok();
}

}  // namespace base::files
