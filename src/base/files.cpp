#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "base/clock.h"
#include "base/files_platform.h"

namespace base::files {
namespace fs = std::filesystem;

std::string ErrnoText(int err) { return std::generic_category().message(err); }

namespace detail {

Error OpError(std::string_view op, const fs::path& p, int err) {
  return Error(std::string(op) + " " + PathToUtf8(p) + ": " + ErrnoText(err));
}

// A file system may date a write up to its clock's tick (two seconds on FAT)
// before the write happened; a stamp whose times are older than this when it
// is taken cannot be shared with any later state of the file.
constexpr std::int64_t kSettleNs = 3'000'000'000;

// Both times: the change time, which no program sets, moves on every write
// even when the writer puts the modification time back.
bool Settled(const FileStamp& s) {
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  return now_ns - std::max(s.modified, s.changed) > kSettleNs;
}

Error TooLarge(const fs::path& p, std::uint64_t max_size) {
  return Error("read " + PathToUtf8(p) + ": file larger than " + std::to_string(max_size) +
               " bytes");
}

}  // namespace detail

namespace {

using detail::OpError;

// Ten digits, leading zeros included, so that names made from a pattern all
// have the same length.
std::string RandomDigits() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010llu",
                static_cast<unsigned long long>(rng() % 10000000000ULL));
  return buf;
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
      detail::RemoveIfAbandoned(it->path());
    } else if (IsOldTempName(name, target_name) && MinuteOld(it->path())) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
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

Result<std::optional<std::string>> ReadIfExists(const fs::path& path) {
  auto read = ReadIfChanged(path, std::nullopt, UINT64_MAX);
  if (!read) return Fail(read.error());
  if (!*read) return std::optional<std::string>();
  return std::move((*read)->data);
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
    auto f = detail::CreateNew(p, shown);
    if (!f) return Fail(f.error());
    if (!*f) continue;  // the name is taken
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    return TempFile(std::move(p), name_in_errors, *f, remove_on_close);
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
  if (std::fflush(f_) != 0 || detail::SyncFile(f_) != 0)
    return Fail(OpError("write", shown(), errno));
  return Ok();
}

Status TempFile::Close() {
  if (!f_) return Fail(OpError("close", shown(), EBADF));
  std::FILE* f = std::exchange(f_, nullptr);
  int err = 0;
  if (std::fflush(f) != 0 || detail::SyncFile(f) != 0) err = errno;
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
  if (auto s = detail::ReadyForRename(*tmp); !s) return s;
  if (before_replace) {
    if (auto s = before_replace(); !s) return s;
  }
  std::error_code ec;
  detail::RenameOver(tmp->path(), path, ec);
  if (ec) return Fail("write " + PathToUtf8(given) + ": " + ec.message());
  tmp->Keep();  // it is the file at path now
  return Ok();
}

Result<fs::path> SetAside(const fs::path& path, std::chrono::system_clock::time_point now) {
  const std::tm tm = LocalTime(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  fs::path aside = path;
  aside += std::string(".unreadable-") + stamp;
  std::error_code ec;
  for (int i = 1; fs::exists(aside, ec) && i < 1000; ++i) {
    aside = path;
    aside += std::string(".unreadable-") + stamp + "-" + std::to_string(i);
  }
  fs::rename(path, aside, ec);
  if (ec) return Fail(ec.message());
  return aside;
}

}  // namespace base::files
