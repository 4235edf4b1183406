#include "base/log_file.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "base/files.h"

namespace base::log {

namespace fs = std::filesystem;

fs::path LogFilePath() {
  fs::path dir = base::files::StateDir();
  return dir.empty() ? fs::path() : dir / "hub.log";
}

FileSink::FileSink(fs::path path, Rotation rotation)
    : path_(std::move(path)), rotation_(rotation) {}

bool FileSink::OpenLocked() {
  if (out_) return true;
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  auto f = base::files::OpenPrivateForAppend(path_);
  if (!f) return false;
  out_ = std::move(*f);
  const std::uintmax_t size = fs::file_size(path_, ec);
  size_ = ec ? 0 : size;
  return true;
}

void FileSink::RotateLocked() {
  out_.reset();
  std::error_code ec;
  auto generation = [&](int n) {
    fs::path p = path_;
    p += "." + std::to_string(n);
    return p;
  };
  fs::remove(generation(rotation_.generations), ec);
  for (int n = rotation_.generations - 1; n >= 1; --n)
    fs::rename(generation(n), generation(n + 1), ec);
  if (rotation_.generations >= 1) {
    fs::rename(path_, generation(1), ec);
  } else {
    fs::remove(path_, ec);
  }
  // A rename that failed (another process holds the file open on Windows)
  // leaves the file in place: it is appended to and rotated next time.
}

void FileSink::Handle(const Record& r) {
  std::string line = FormatLine(r);
  line += '\n';
  std::lock_guard lock(mu_);
  if (!OpenLocked()) return;
  if (size_ > 0 && size_ + line.size() > rotation_.max_bytes) {
    // Another writer may have grown or rotated the file meanwhile.
    std::error_code ec;
    const std::uintmax_t real = fs::file_size(path_, ec);
    if (!ec) size_ = real;
    if (size_ > 0 && size_ + line.size() > rotation_.max_bytes) {
      RotateLocked();
      if (!OpenLocked()) return;
    }
  }
  const bool written = std::fwrite(line.data(), 1, line.size(), out_.get()) == line.size();
  if (std::fflush(out_.get()) != 0 || !written) {
    out_.reset();  // opened afresh on the next record
    return;
  }
  size_ += line.size();
}

std::shared_ptr<FileSink> OpenLogFile(Rotation rotation) {
  fs::path p = LogFilePath();
  if (p.empty()) return nullptr;
  return std::make_shared<FileSink>(std::move(p), rotation);
}

}  // namespace base::log
