// Files: the home directory, whole-file reads, and whole-file replacement
// that never leaves a truncated file behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::files {

// The user's home directory: USERPROFILE on Windows, HOME elsewhere; empty
// when it is not set.
std::string HomeDir();

// The directory of what the hub keeps for itself that is no setting (its
// log file, the window's lock): on Windows %LOCALAPPDATA%\Varend Hub
// (USERPROFILE\AppData\Local\Varend Hub when LOCALAPPDATA is not set);
// elsewhere $XDG_STATE_HOME/varend-hub ($HOME/.local/state/varend-hub when
// XDG_STATE_HOME is not set or not absolute). Empty when none of these is
// known. Not created here.
std::filesystem::path StateDir();

// A path as UTF-8 text, and UTF-8 text as a path: strings inside the hub are
// UTF-8. On Windows the narrow forms of std::filesystem speak the ANSI code
// page instead, which cannot name every file (a user folder "C:\Users\Jürgen"
// would reach ShellExecute or brother_ql garbled); these lose nothing and
// never throw.
std::string PathToUtf8(const std::filesystem::path& p);
std::filesystem::path PathFromUtf8(std::string_view s);

// Whether the system takes a file name for a device in every directory:
// on Windows CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-COM9 and LPT1-LPT9,
// in any letter case, whatever the extension and with spaces before it;
// never elsewhere.
bool NamesDevice(std::string_view name);

// Reads the whole file. nullopt when the file does not exist; an error for
// anything else that stops the read (permissions, a directory at the path).
Result<std::optional<std::string>> ReadIfExists(const std::filesystem::path& path);

// What tells one state of a file from another without reading it: the file
// (device and inode, or volume and file index), its size, and its
// modification and change times at the file system's full resolution.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// One look at a file: the stamp of the open file and, when it was read, the
// content that followed that stamp.
struct FileContent {
  FileStamp stamp;
  // The modification and change times lay far enough in the past when the
  // stamp was taken that any later write gives the file another stamp, even
  // on file systems whose clocks tick in whole seconds. A stamp taken within
  // that window may be shared by two different contents.
  bool settled = false;
  std::optional<std::string> data;  // nullopt: unchanged since `unless`
};

// Takes the file's stamp. When `unless` is a settled stamp equal to the
// file's, the content is not read: the file holds what it held when
// `unless` was taken (on POSIX a stat is then the only system call).
// Otherwise the whole file is read. nullopt when the file does not exist;
// an error for anything else that stops the read, and for a file of more
// than max_size bytes ("read PATH: file larger than N bytes"), which is
// then not read at all.
Result<std::optional<FileContent>> ReadIfChanged(const std::filesystem::path& path,
                                                 const std::optional<FileStamp>& unless,
                                                 std::uint64_t max_size);

// The file that writing to path reaches: path itself, or the final target of
// the chain of symbolic links starting at path (which need not exist yet).
// Fails on a chain that loops or is longer than 40 links.
Result<std::filesystem::path> LinkTarget(const std::filesystem::path& path);

enum class Links {
  kReplace,  // a symbolic link at path is replaced by the new file
  kFollow,   // the new file replaces the link's final target (LinkTarget)
};

// Replaces the file's content in one step: the data goes to a new file in
// the same directory (readable and writable by its owner only), is flushed
// to disk, and is renamed over path. Missing parent directories are created
// (mode 0755). On failure the old file is untouched and no temporary file is
// left behind; errors name path, never the temporary file.
//
// The temporary file's name has a fixed length (24 characters) whatever
// path's is, so every name the file system accepts can be written. A
// temporary file for path that a killed process left behind is removed by
// the next write of path; one that a live writer still holds is left alone.
//
// before_replace, when given, runs once the data is on disk, just before the
// rename: a caller that must not write over a file it has not seen checks
// the file there. Its error abandons the write and is WriteAtomic's result.
Status WriteAtomic(const std::filesystem::path& path, std::string_view data,
                   Links links = Links::kReplace,
                   const std::function<Status()>& before_replace = {});

namespace testing {
// For tests only: fn runs in every WriteAtomic, with the path it was given,
// after the data is written and before it is flushed to disk, on the
// writing thread; a test stalls a write there (a slow disk) or changes the
// file beneath it. The hook is in place for the object's lifetime; one at a
// time.
class ScopedBeforeFlush {
 public:
  explicit ScopedBeforeFlush(std::function<void(const std::filesystem::path&)> fn);
  ~ScopedBeforeFlush();
  ScopedBeforeFlush(const ScopedBeforeFlush&) = delete;
  ScopedBeforeFlush& operator=(const ScopedBeforeFlush&) = delete;
};
}  // namespace testing

// An open file created exclusively from a name pattern in a directory; the
// last '*' of the pattern is replaced by ten random digits ("a4-*.pdf"). The
// file is closed by the destructor; it is removed only if Remove is called
// (or, with remove_on_close, when it is destroyed). On POSIX systems the
// open file holds an exclusive flock(2) lock until it is closed, which tells
// a live writer's file from one left behind by a killed process.
class TempFile {
 public:
  // Errors name name_in_errors when it is given, else the temporary file.
  static Result<TempFile> Create(const std::filesystem::path& dir, std::string_view pattern,
                                 bool remove_on_close,
                                 const std::filesystem::path& name_in_errors = {});
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  // Writes all of data; the first failure is returned.
  Status Write(std::string_view data);
  // Flushes to disk; the file stays open.
  Status Flush();
  // Flushes to disk and closes; later writes fail.
  Status Close();
  // The file stays on disk when this object is destroyed.
  void Keep() { remove_ = false; }

 private:
  TempFile(std::filesystem::path p, std::filesystem::path shown, std::FILE* f, bool rm)
      : path_(std::move(p)), shown_(std::move(shown)), f_(f), remove_(rm) {}
  const std::filesystem::path& shown() const { return shown_.empty() ? path_ : shown_; }
  std::filesystem::path path_;
  std::filesystem::path shown_;
  std::FILE* f_ = nullptr;
  bool remove_ = false;
};

// An open C file, closed when its owner goes.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens path for appending (created when missing) as a file that only its
// owner can open, from the moment it exists: a file created first and
// narrowed afterwards can be opened by anyone in between, and an open file
// stays readable whatever its mode becomes. POSIX: created with mode 0600
// whatever the umask; an existing file whose mode lets others in is
// narrowed to its owner's bits. Windows: created with a protected DACL
// that grants the current user alone, which an existing file is given too.
// Errors name path.
Result<OwnedFile> OpenPrivateForAppend(const std::filesystem::path& path);

// The text of a C library errno value, as the system states it.
std::string ErrnoText(int err);

// Moves a file that cannot be read, and must not be written over, out of
// the way: to "PATH.unreadable-STAMP" beside it, STAMP being now in local
// time as YYYYMMDD-HHMMSS, with "-1", "-2", ... after it while that name is
// taken. Answers the name the file now has, or the system's words when it
// could not be moved (it then stays where it was). A link is moved itself:
// a caller that means the link's target passes LinkTarget(path).
Result<std::filesystem::path> SetAside(
    const std::filesystem::path& path,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The durable files of an append-only log (the job journal), whose bodies
// differ between POSIX and Windows (files_posix.cpp, files_windows.cpp): an
// append-only file that is flushed to the disk on demand, a rename that
// replaces a file and is itself made durable, and owner-only files.

// A file open for appending. Errors name the file: "write PATH: ...".
class AppendFile {
 public:
  // Opens path for appending, creating it when missing (owner-only: mode
  // 0600 on POSIX); with truncate, empties it first. On Windows the file is
  // shared for reading, writing and deletion, so that it can be renamed
  // over while open.
  static base::Result<std::unique_ptr<AppendFile>> Open(const std::filesystem::path& path,
                                                        bool truncate);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Writes all of data at the end of the file, in one system call where the
  // system takes it whole. When it returns, the data is with the operating
  // system: it survives the process being killed, not a power cut. On
  // failure part of data may have been written.
  base::Status Write(std::string_view data);
  // Makes what was written so far durable (fdatasync(2);
  // FlushFileBuffers). Safe to call while another thread writes.
  base::Status Sync();

 private:
  AppendFile(std::intptr_t handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;  // a file descriptor or a HANDLE
  std::filesystem::path path_;
};

// Renames from over to in one step and makes the rename durable (POSIX:
// the directory is synced; Windows: MOVEFILE_WRITE_THROUGH, tried again
// for about two seconds while another program holds the old file).
base::Status RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates dir (and missing parents) readable by its owner only (POSIX:
// 0700; Windows: the default ACL that the folder inherits, which under the
// user's profile admits that user, the system and administrators). An
// existing directory is left as it is.
base::Status MakePrivateDir(const std::filesystem::path& dir);

// Writes data to path, created or emptied, owner-only (0600 on POSIX). Not
// flushed to the disk: a reader checks what it reads.
base::Status WritePrivateFile(const std::filesystem::path& path, std::string_view data);

// An exclusive lock on a file, held until destroyed (or the process ends,
// however it ends): flock(2) on POSIX, LockFileEx on Windows.
class Lock {
 public:
  // Takes the lock on path (created owner-only when missing) without
  // waiting. Fails with "PATH is held by another process" when another
  // process (or another Lock of this one) holds it, and with "lock PATH:
  // ..." otherwise.
  static base::Result<std::unique_ptr<Lock>> Take(const std::filesystem::path& path);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  explicit Lock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace base::files
