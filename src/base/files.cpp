#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "base/utf16.h"
#else
#include <fcntl.h>
#include <sys/file.h>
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

// Ten digits, leading zeros included, so that names made from a pattern all
// have the same length.
std::string RandomDigits() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010llu",
                static_cast<unsigned long long>(rng() % 10000000000ULL));
  return buf;
}

// A file system may date a write up to its clock's tick (two seconds on FAT)
// before the write happened; a stamp whose times are older than this when it
// is taken cannot be shared with any later state of the file.
constexpr std::int64_t kSettleNs = 3'000'000'000;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Both times: the change time, which no program sets, moves on every write
// even when the writer puts the modification time back.
bool Settled(const FileStamp& s) { return NowNs() - std::max(s.modified, s.changed) > kSettleNs; }

Error TooLarge(const fs::path& p, std::uint64_t max_size) {
  return Error("read " + PathToUtf8(p) + ": file larger than " + std::to_string(max_size) +
               " bytes");
}

// The start of every temporary file name WriteAtomic uses for a file of
// this name: a dot, eight hex digits of the name's FNV-1a hash and a dash.
// Ten random digits and ".tmp" follow.
std::string TempStem(const fs::path& target) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : PathToUtf8(target.filename())) h = (h ^ c) * 16777619u;
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%08x-", static_cast<unsigned>(h));
  return buf;
}

bool IsTempName(std::string_view name, std::string_view stem) {
  constexpr std::string_view kEnd = ".tmp";
  if (name.size() != stem.size() + 10 + kEnd.size() || !name.starts_with(stem) ||
      !name.ends_with(kEnd))
    return false;
  const std::string_view digits = name.substr(stem.size(), 10);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

#ifndef _WIN32
bool SameFile(const fs::path& p, int fd) {
  struct stat a {
  }, b{};
  return ::stat(p.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::int64_t Ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
#endif

// Removes p when no live process holds it: on POSIX systems when its
// writer's lock can be taken (the lock dies with its process); on Windows a
// writer's open file cannot be deleted, so the removal is simply tried.
void RemoveIfAbandoned(const fs::path& p) {
#ifdef _WIN32
  std::error_code ec;
  fs::remove(p, ec);
#else
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(p, fd)) ::unlink(p.c_str());
  ::close(fd);
#endif
}

// Earlier versions named the temporary file ".<name>.tmp-<digits>" and took
// no lock; such a file a minute old is past any write.
bool IsOldTempName(std::string_view name, std::string_view target) {
  if (!name.starts_with(".") || !name.substr(1).starts_with(target)) return false;
  name.remove_prefix(1 + target.size());
  if (!name.starts_with(".tmp-") || name.size() == 5) return false;
  return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool MinuteOld(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  return !ec && fs::file_time_type::clock::now() - t > std::chrono::minutes(1);
}

// Removes the temporary files of earlier writes of target that no one
// writes any more.
void RemoveStaleTemps(const fs::path& dir, const fs::path& target, std::string_view stem) {
  const std::string target_name = PathToUtf8(target.filename());
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = PathToUtf8(it->path().filename());
    if (IsTempName(name, stem)) {
      RemoveIfAbandoned(it->path());
    } else if (IsOldTempName(name, target_name) && MinuteOld(it->path())) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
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

std::mutex before_flush_mu;
std::function<void(const fs::path&)> before_flush;

void BeforeFlush(const fs::path& given) {
  std::function<void(const fs::path&)> fn;
  {
    std::lock_guard lock(before_flush_mu);
    fn = before_flush;
  }
  if (fn) fn(given);
}

}  // namespace

namespace testing {
ScopedBeforeFlush::ScopedBeforeFlush(std::function<void(const fs::path&)> fn) {
  std::lock_guard lock(before_flush_mu);
  before_flush = std::move(fn);
}
ScopedBeforeFlush::~ScopedBeforeFlush() {
  std::lock_guard lock(before_flush_mu);
  before_flush = nullptr;
}
}  // namespace testing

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
  auto read = ReadIfChanged(path, std::nullopt, UINT64_MAX);
  if (!read) return Fail(read.error());
  if (!*read) return std::optional<std::string>();
  return std::move((*read)->data);
}

Result<std::optional<FileContent>> ReadIfChanged(const fs::path& path,
                                                 const std::optional<FileStamp>& unless,
                                                 std::uint64_t max_size) {
  FileContent out;
#ifdef _WIN32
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
#else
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
#endif
  out.data = std::move(data);
  return std::optional<FileContent>(std::move(out));
}

Result<fs::path> LinkTarget(const fs::path& path) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path
  fs::path p = path;
  for (int i = 0; i <= kMaxLinks; ++i) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return Fail("readlink " + PathToUtf8(p) + ": " + ec.message());
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return Fail(Error("open " + PathToUtf8(path) + ": " +
                    ErrnoText(static_cast<int>(std::errc::too_many_symbolic_link_levels))));
}

Result<TempFile> TempFile::Create(const fs::path& dir, std::string_view pattern,
                                  bool remove_on_close, const fs::path& name_in_errors) {
  std::string pat(pattern);
  size_t star = pat.rfind('*');
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = star == std::string::npos
                           ? pat + RandomDigits()
                           : pat.substr(0, star) + RandomDigits() + pat.substr(star + 1);
    fs::path p = dir / PathFromUtf8(name);
    const fs::path& shown = name_in_errors.empty() ? p : name_in_errors;
    // Created only if no file has the name, so no one else's file is ever
    // reused.
#ifdef _WIN32
    const int fd =
        _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) continue;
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
#else
    std::FILE* f = std::fopen(p.c_str(), "wbx");
    if (!f) {
      if (errno == EEXIST) continue;
      return Fail(OpError("open", shown, errno));
    }
    // Between its creation and this lock, a clean-up (RemoveIfAbandoned)
    // may take the file for abandoned and delete it: then take another name.
    // A file system without flock(2) leaves the file unlocked.
    if ((::flock(fileno(f), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
        !SameFile(p, fileno(f))) {
      std::fclose(f);
      continue;
    }
#endif
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    return TempFile(std::move(p), name_in_errors, f, remove_on_close);
  }
  const fs::path shown = name_in_errors.empty() ? dir / PathFromUtf8(pat) : name_in_errors;
  return Fail("open " + PathToUtf8(shown) + ": too many temporary files with this pattern");
}

TempFile::TempFile(TempFile&& o) noexcept
    : path_(std::move(o.path_)),
      shown_(std::move(o.shown_)),
      f_(std::exchange(o.f_, nullptr)),
      remove_(o.remove_) {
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
  if (!f_) return Fail(OpError("write", shown(), EBADF));
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f_) != data.size())
    return Fail(OpError("write", shown(), errno));
  return Ok();
}

Status TempFile::Flush() {
  if (!f_) return Fail(OpError("write", shown(), EBADF));
  if (std::fflush(f_) != 0 || SyncFile(f_) != 0) return Fail(OpError("write", shown(), errno));
  return Ok();
}

Status TempFile::Close() {
  if (!f_) return Fail(OpError("close", shown(), EBADF));
  std::FILE* f = std::exchange(f_, nullptr);
  int err = 0;
  if (std::fflush(f) != 0 || SyncFile(f) != 0) err = errno;
  if (std::fclose(f) != 0 && err == 0) err = errno;
  if (err != 0) return Fail(OpError("write", shown(), err));
  return Ok();
}

Status WriteAtomic(const fs::path& given, std::string_view data, Links links,
                   const std::function<Status()>& before_replace) {
  fs::path path = given;
  if (links == Links::kFollow) {
    auto target = LinkTarget(given);
    if (!target) return Fail(target.error());
    path = std::move(*target);
  }
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      fs::create_directories(dir, ec);
      if (ec) return Fail("mkdir " + PathToUtf8(dir) + ": " + ec.message());
      fs::permissions(dir,
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::replace, ec);
    }
  }
  if (dir.empty()) dir = ".";
  // The name does not grow with path's, so that any name the file system
  // takes can be written; stale ones of earlier writers go first.
  const std::string stem = TempStem(path);
  RemoveStaleTemps(dir, path, stem);
  auto tmp = TempFile::Create(dir, stem + "*.tmp", /*remove_on_close=*/true, given);
  if (!tmp) return Fail(tmp.error());
  if (auto s = tmp->Write(data); !s) return s;
  BeforeFlush(given);
#ifdef _WIN32
  // Windows renames no file that is open without sharing it for deletion.
  if (auto s = tmp->Close(); !s) return s;
#else
  // Renamed while still open: its lock keeps other writers' clean-up away
  // until it has its final name.
  if (auto s = tmp->Flush(); !s) return s;
#endif
  if (before_replace) {
    if (auto s = before_replace(); !s) return s;
  }
  std::error_code ec;
  RenameOver(tmp->path(), path, ec);
  if (ec) return Fail("write " + PathToUtf8(given) + ": " + ec.message());
  tmp->Keep();  // it is the file at path now
  return Ok();
}

}  // namespace base::files
