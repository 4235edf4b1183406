/*
 * Does the journal's file work on POSIX descriptors: appending and syncing, an exclusive lock,
 * replacement by rename, and private files and folders. Files are opened through OpenPrivate and
 * written through WriteAll. AppendFile and Lock each own one descriptor, from Open or Take until
 * their destructor closes it. A failure comes back as a text with the operation, the path and the
 * system's message.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "jobs/file.h"

namespace jobs::file {
namespace {

namespace fs = std::filesystem;

std::unexpected<base::Error> Errno(const char* what, const fs::path& path, int err) {
  return base::Fail(std::string(what) + " " + base::files::PathToUtf8(path) + ": " +
                    base::files::ErrnoText(err));
}

// Writes all of data to fd; the first failure is the C library's errno.
int WriteAll(int fd, std::string_view data) {
  // write may take fewer bytes than offered: after 4 of 10, the loop goes on with the other 6. On
  // a failure the earlier pieces stay in the file.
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

// The mode 0600 counts only when the file is created; an existing one keeps its own. O_CLOEXEC
// keeps the descriptor, and with it a Lock's flock, out of programs that this process starts.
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

base::Result<std::unique_ptr<Lock>> Lock::Take(const fs::path& path) {
  const int fd = OpenPrivate(path, O_RDWR);
  if (fd < 0) return Errno("lock", path, errno);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close may overwrite errno, so it is saved first.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return base::Fail(base::files::PathToUtf8(path) + " is held by another process");
    }
    return Errno("lock", path, err);
  }
  return std::unique_ptr<Lock>(new Lock(fd));
}

// Closing the descriptor releases the flock; the file itself stays.
Lock::~Lock() { ::close(static_cast<int>(handle_)); }

// Syncing the folder makes the new name survive a crash. The contents of from are not synced here:
// the caller must have done that before.
base::Status RenameOver(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Errno("rename", to, errno);
  fs::path dir = to.parent_path();
  // A bare file name has an empty parent, which open would refuse.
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
  // Only the last folder gets 0700; parents get the default mode. Their error is dropped because
  // mkdir then fails and reports its own.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Errno("mkdir", dir, errno);
  return base::Ok();
}

base::Status WritePrivateFile(const fs::path& path, std::string_view data) {
  const int fd = OpenPrivate(path, O_WRONLY | O_TRUNC);
  if (fd < 0) return Errno("open", path, errno);
  const int err = WriteAll(fd, data);
  // close can report a write error that was delayed until then, so its result counts too.
  const int close_err = ::close(fd) != 0 ? errno : 0;
  if (err != 0) return Errno("write", path, err);
  if (close_err != 0) return Errno("close", path, close_err);
  return base::Ok();
}

}  // namespace jobs::file
