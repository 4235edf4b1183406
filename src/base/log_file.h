// The log file: every record as the line standard error gets (FormatLine),
// appended to a file in the state directory and kept to a bounded size by
// rotation. It holds only what the log holds, so no secret (callers never
// log one, see log.h); still it tells who bought what, so each file is its
// owner's alone from the moment it is created (files::OpenPrivateForAppend:
// mode 0600 on POSIX, a DACL of the user alone on Windows).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "base/files.h"
#include "base/log.h"

namespace base::log {

// When the file would grow past max_bytes it becomes NAME.1, the one before
// NAME.2 and so on; the oldest of `generations` older files is removed.
struct Rotation {
  std::uint64_t max_bytes = 5 * 1024 * 1024;
  int generations = 3;
};

// The log file's place: hub.log in base::files::StateDir(); empty when there
// is no state directory.
std::filesystem::path LogFilePath();

// Writes each record as one line, flushed at once, so that the file is
// whole up to the last record even when the program is killed. Several
// threads may log at once; lines never interleave. A file that cannot be
// opened or written loses its lines and is tried again on the next record:
// logging never fails. Another program writing the same file (a second hub
// of the same user) appends between these lines; rotation counts the
// file's real size.
class FileSink : public Sink {
 public:
  explicit FileSink(std::filesystem::path path, Rotation rotation = {});
  void Handle(const Record& r) override;
  const std::filesystem::path& path() const { return path_; }

 private:
  bool OpenLocked();
  void RotateLocked();

  const std::filesystem::path path_;
  const Rotation rotation_;
  std::mutex mu_;
  base::files::OwnedFile out_;  // guarded by mu_
  std::uint64_t size_ = 0;      // guarded by mu_: the file's size as last known
};

// A FileSink on LogFilePath(), its directory created; nullptr when there is
// no state directory.
std::shared_ptr<FileSink> OpenLogFile(Rotation rotation = {});

}  // namespace base::log
