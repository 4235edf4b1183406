// The journal's few file operations that differ between POSIX and Windows
// (file_posix.cpp, file_windows.cpp): an append-only file that is flushed to
// the disk on demand, a rename that replaces a file and is itself made
// durable, and owner-only files for kept payloads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace jobs::file {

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

}  // namespace jobs::file
