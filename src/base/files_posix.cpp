// Files on POSIX systems: paths are UTF-8 bytes as they are, and
// WriteAtomic's temporary files hold an flock(2) lock while they are
// written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/files.h"
#include "base/files_platform.h"

namespace base::files {
namespace fs = std::filesystem;

namespace {

bool SameFile(const fs::path& p, int fd) {
  struct stat a {
  }, b{};
  return ::stat(p.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::int64_t Ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

namespace detail {

Result<std::FILE*> CreateNew(const fs::path& p, const fs::path& shown) {
  // Owner-only from its creation: what it will hold (the settings, with the
  // token) must not be readable through a descriptor opened before a chmod.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return nullptr;
    return Fail(OpError("open", shown, errno));
  }
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    const int err = errno;
    ::close(fd);
    ::unlink(p.c_str());
    return Fail(OpError("open", shown, err));
  }
  // Between its creation and this lock, a clean-up (RemoveIfAbandoned)
  // may take the file for abandoned and delete it: then take another name.
  // A file system without flock(2) leaves the file unlocked.
  if ((::flock(fileno(f), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
      !SameFile(p, fileno(f))) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

void RemoveIfAbandoned(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(p, fd)) ::unlink(p.c_str());
  ::close(fd);
}

int SyncFile(std::FILE* f) { return fsync(fileno(f)); }

// Renamed while still open: its lock keeps other writers' clean-up away
// until it has its final name.
Status ReadyForRename(TempFile& tmp) { return tmp.Flush(); }

void RenameOver(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::rename(from, to, ec);
}

}  // namespace detail

Result<OwnedFile> OpenPrivateForAppend(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(detail::OpError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
  std::FILE* f = ::fdopen(fd, "ab");
  if (!f) {
    const int err = errno;
    ::close(fd);
    return Fail(detail::OpError("open", path, err));
  }
  return OwnedFile(f);
}

using detail::OpError;
using detail::Settled;
using detail::TooLarge;

std::string HomeDir() {
  const char* h = std::getenv("HOME");
  return h ? std::string(h) : std::string();
}

fs::path StateDir() {
  const char* x = std::getenv("XDG_STATE_HOME");
  if (x && *x == '/') return fs::path(x) / "varend-hub";
  const char* h = std::getenv("HOME");
  if (h && *h) return fs::path(h) / ".local" / "state" / "varend-hub";
  return {};
}

std::string PathToUtf8(const fs::path& p) { return p.native(); }

fs::path PathFromUtf8(std::string_view s) { return fs::path(s); }

bool NamesDevice(std::string_view) { return false; }

Result<std::optional<FileContent>> ReadIfChanged(const fs::path& path,
                                                 const std::optional<FileStamp>& unless,
                                                 std::uint64_t max_size) {
  FileContent out;
  // Read on every request (the token), so kept to as few system calls as a
  // small file allows: a stat alone when the file is as it was, else open,
  // fstat, one read that finds the end, close.
  const auto stamp_of = [](const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size), Ns(st.st_mtim), Ns(st.st_ctim)};
  };
  if (unless) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && stamp_of(st) == *unless) {
      out.stamp = *unless;
      out.settled = Settled(out.stamp);
      return std::optional<FileContent>(std::move(out));
    }
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return std::optional<FileContent>();
    return Fail(OpError("open", path, err));
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(OpError("stat", path, errno));
  out.stamp = stamp_of(st);
  out.settled = Settled(out.stamp);
  if (unless && *unless == out.stamp) return std::optional<FileContent>(std::move(out));
  if (S_ISREG(st.st_mode) && out.stamp.size > max_size) return Fail(TooLarge(path, max_size));
  // One byte more than the size, so that the first read already finds the
  // end of a regular file; other files are read in growing pieces.
  std::string data(static_cast<std::size_t>(std::min<std::uint64_t>(out.stamp.size, max_size)) + 1,
                   '\0');
  size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      if (have > max_size) return Fail(TooLarge(path, max_size));
      const std::uint64_t cap = max_size == UINT64_MAX ? max_size : max_size + 1;
      data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(data.size() * 2 + 4096, cap)));
    }
    ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(OpError("read", path, errno));
    if (n == 0) break;
    have += static_cast<size_t>(n);
    // A regular file reads short only at its end.
    if (S_ISREG(st.st_mode) && have < data.size()) break;
  }
  if (have > max_size) return Fail(TooLarge(path, max_size));
  data.resize(have);
  out.data = std::move(data);
  return std::optional<FileContent>(std::move(out));
}

}  // namespace base::files

namespace base::files {

// The durable files of the job journal (files.h: AppendFile, RenameOver,
// MakePrivateDir, WritePrivateFile).
namespace {

namespace fs = std::filesystem;

std::unexpected<base::Error> Errno(const char* what, const fs::path& path, int err) {
  return base::Fail(std::string(what) + " " + PathToUtf8(path) + ": " + ErrnoText(err));
}

// Writes all of data to fd; the first failure is the C library's errno.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int OpenPrivate(const fs::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_CREAT, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

base::Result<std::unique_ptr<AppendFile>> AppendFile::Open(const fs::path& path, bool truncate) {
  const int fd = OpenPrivate(path, O_WRONLY | O_APPEND | (truncate ? O_TRUNC : 0));
  if (fd < 0) return Errno("open", path, errno);
  return std::unique_ptr<AppendFile>(new AppendFile(fd, path));
}

AppendFile::~AppendFile() { ::close(static_cast<int>(handle_)); }

base::Status AppendFile::Write(std::string_view data) {
  if (int err = WriteAll(static_cast<int>(handle_), data)) return Errno("write", path_, err);
  return base::Ok();
}

base::Status AppendFile::Sync() {
  if (::fdatasync(static_cast<int>(handle_)) != 0) return Errno("sync", path_, errno);
  return base::Ok();
}

base::Status RenameOver(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Errno("rename", to, errno);
  fs::path dir = to.parent_path();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno("open", dir, errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Errno("sync", dir, err);
  return base::Ok();
}

base::Status MakePrivateDir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return base::Ok();
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Errno("mkdir", dir, errno);
  return base::Ok();
}

base::Status WritePrivateFile(const fs::path& path, std::string_view data) {
  const int fd = OpenPrivate(path, O_WRONLY | O_TRUNC);
  if (fd < 0) return Errno("open", path, errno);
  const int err = WriteAll(fd, data);
  const int close_err = ::close(fd) != 0 ? errno : 0;
  if (err != 0) return Errno("write", path, err);
  if (close_err != 0) return Errno("close", path, close_err);
  return base::Ok();
}

base::Result<std::unique_ptr<Lock>> Lock::Take(const fs::path& path) {
  const int fd = OpenPrivate(path, O_RDWR);
  if (fd < 0) return Errno("lock", path, errno);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return base::Fail(base::files::PathToUtf8(path) + " is held by another process");
    }
    return Errno("lock", path, err);
  }
  return std::unique_ptr<Lock>(new Lock(fd));
}

Lock::~Lock() { ::close(static_cast<int>(handle_)); }

}  // namespace base::files
