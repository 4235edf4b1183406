// The flusher: the group commit of the journal file, the kept payloads'
// files and the high-water file, on a thread of the journal's own
// (journal.h's Durability).
#include "jobs/journal.h"

namespace jobs {

namespace chrono = std::chrono;

base::Status Journal::Sync() {
  {
    std::unique_lock lock(mu_);
    writePayloads(lock);
    writeHighWater(lock);
    dirty_ = false;
  }
  // Also waits for a sync of the flusher's that is under way.
  std::lock_guard file_lock(file_mu_);
  if (!file_) return base::Ok();
  return file_->Sync();
}

void Journal::flusher() {
  std::unique_lock lock(mu_);
  for (;;) {
    flush_cv_.wait(lock, [this] {
      return dirty_ || payloadWork() || (next_id_ > high_water_ && !high_water_failed_) || stop_;
    });
    writePayloads(lock);
    writeHighWater(lock);
    if (!dirty_) {
      if (stop_) return;  // all is written and synced
      continue;
    }
    dirty_ = false;
    lock.unlock();
    const auto start = chrono::steady_clock::now();
    base::Status s;
    {
      std::lock_guard file_lock(file_mu_);
      if (file_) s = file_->Sync();
    }
    lock.lock();
    ++syncs_;
    if (!s) {
      // What was written may not be on the disk: write it all again.
      writeFailed(s.error());
      retry_at_ = {};
    }
    flush_cv_.wait_until(lock, start + options_.sync_interval, [this] { return stop_; });
  }
}

}  // namespace jobs
