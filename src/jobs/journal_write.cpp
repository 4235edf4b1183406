// Writing the journal file: appending a record's line, compacting, and
// what happens when the file does not take them (journal.h's Durability
// and Failing closed); and the high-water file.
#include "base/files.h"
#include "base/log.h"
#include "jobs/journal.h"

namespace jobs {
namespace {

namespace fs = std::filesystem;
namespace chrono = std::chrono;

constexpr auto kRetryAfter = chrono::seconds(1);
constexpr auto kLogEvery = chrono::minutes(1);

}  // namespace

base::Status Journal::persist(Entry& e) {
  std::string line = RecordLine(e.job);
  live_bytes_ = live_bytes_ + line.size() - e.line.size();
  e.line = std::move(line);
  if (!writable_) return base::Fail(*write_error_);
  if (broken_ || !file_) {
    if (chrono::steady_clock::now() >= retry_at_) return rewrite();
    return base::Fail(write_error_ ? *write_error_ : base::Error("the file is not open"));
  }
  if (auto s = file_->Write(e.line); !s) {
    writeFailed(s.error());
    return s;
  }
  file_bytes_ += e.line.size();
  if (file_bytes_ > options_.compact_threshold && file_bytes_ > 2 * live_bytes_) {
    // The line is in the old file already; a failed compaction loses nothing.
    (void)rewrite();
  } else if (!dirty_) {
    dirty_ = true;
    flush_cv_.notify_one();
  }
  return base::Ok();
}

base::Status Journal::rewrite() {
  std::string content = HeaderLine(next_id_);
  for (const auto& [id, e] : jobs_) content += e.line;
  fs::path tmp = options_.path;
  tmp += ".compact";
  base::Status s;
  {
    auto f = file::AppendFile::Open(tmp, true);
    if (f) s = (*f)->Write(content);
    if (f && s) s = (*f)->Sync();
    if (!f) s = base::Fail(f.error());
  }
  if (s) {
    std::lock_guard file_lock(file_mu_);
    file_.reset();  // Windows renames nothing over an open file of its own
    s = file::RenameOver(tmp, options_.path);
    auto f = file::AppendFile::Open(options_.path, false);
    if (f) {
      file_ = std::move(*f);
    } else if (s) {
      s = base::Fail(f.error());
    }
  }
  if (!s) {
    std::error_code ec;
    fs::remove(tmp, ec);
    writeFailed(s.error());
    return s;
  }
  if (broken_)
    base::log::Info("Job journal written again",
                    {{"path", base::files::PathToUtf8(options_.path)}});
  broken_ = false;
  write_error_.reset();
  error_log_at_ = {};
  file_bytes_ = live_bytes_ = content.size();
  dirty_ = false;
  ++compactions_;
  return base::Ok();
}

void Journal::writeFailed(const base::Error& e) {
  const auto t = chrono::steady_clock::now();
  if (t >= error_log_at_) {
    base::log::Error("Job journal write failed",
                     {{"path", base::files::PathToUtf8(options_.path)}, {"error", e}});
    error_log_at_ = t + kLogEvery;
  }
  broken_ = true;
  write_error_ = e;
  retry_at_ = t + kRetryAfter;
}

void Journal::writeHighWater(std::unique_lock<std::mutex>& lock) {
  const std::int64_t next = next_id_;
  if (next <= high_water_) return;
  lock.unlock();
  base::Status s = base::files::WriteAtomic(high_water_path_, std::to_string(next) + "\n");
  lock.lock();
  const bool failed_before = high_water_failed_;
  high_water_failed_ = !s;
  if (s) {
    high_water_ = std::max(high_water_, next);
  } else if (!failed_before) {
    base::log::Warn("Job id mark not written",
                    {{"path", base::files::PathToUtf8(high_water_path_)}, {"error", s.error()}});
  }
}

}  // namespace jobs
