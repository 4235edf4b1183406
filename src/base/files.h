// Files: the home directory, whole-file reads, and whole-file replacement
// that never leaves a truncated file behind.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::files {

// The user's home directory: USERPROFILE on Windows, HOME elsewhere; empty
// when it is not set.
std::string HomeDir();

// A path as UTF-8 text, and UTF-8 text as a path: strings inside the hub are
// UTF-8. On Windows the narrow forms of std::filesystem speak the ANSI code
// page instead, which cannot name every file (a user folder "C:\Users\Jürgen"
// would reach ShellExecute or brother_ql garbled); these lose nothing and
// never throw.
std::string PathToUtf8(const std::filesystem::path& p);
std::filesystem::path PathFromUtf8(std::string_view s);

// Reads the whole file. nullopt when the file does not exist; an error for
// anything else that stops the read (permissions, a directory at the path).
Result<std::optional<std::string>> ReadIfExists(const std::filesystem::path& path);

// Replaces the file's content in one step: the data goes to a new file in
// the same directory (readable and writable by its owner only), is flushed
// to disk, and is renamed over path. Missing parent directories are created
// (mode 0755). On failure the old file is untouched and no temporary file is
// left behind.
Status WriteAtomic(const std::filesystem::path& path, std::string_view data);

// An open file created exclusively from a name pattern in a directory; the
// last '*' of the pattern is replaced by random digits ("a4-*.pdf"). The
// file is closed by the destructor; it is removed only if Remove is called
// (or, with remove_on_close, when it is destroyed).
class TempFile {
 public:
  static Result<TempFile> Create(const std::filesystem::path& dir, std::string_view pattern,
                                 bool remove_on_close);
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  // Writes all of data; the first failure is returned.
  Status Write(std::string_view data);
  // Flushes to disk and closes; later writes fail.
  Status Close();
  // The file stays on disk when this object is destroyed.
  void Keep() { remove_ = false; }

 private:
  TempFile(std::filesystem::path p, std::FILE* f, bool rm) : path_(std::move(p)), f_(f), remove_(rm) {}
  std::filesystem::path path_;
  std::FILE* f_ = nullptr;
  bool remove_ = false;
};

// The text of a C library errno value, as the system states it.
std::string ErrnoText(int err);

}  // namespace base::files
