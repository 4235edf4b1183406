// Kept payloads: the bytes of the most recent jobs, one owner-only file
// per job, written and removed by the flusher off the jobs' way
// (journal.h's Payloads).
#include <algorithm>
#include <charconv>

#include "base/files.h"
#include "base/log.h"
#include "jobs/journal.h"
#include "jobs/sha256.h"

namespace jobs {
namespace {

namespace fs = std::filesystem;

// The id of a kept payload's file name ("<id>.bin").
std::optional<std::int64_t> PayloadId(const std::string& name) {
  constexpr std::string_view kExt = ".bin";
  if (name.size() <= kExt.size() || !name.ends_with(kExt)) return std::nullopt;
  std::int64_t id = 0;
  const char* end = name.data() + name.size() - kExt.size();
  auto [p, ec] = std::from_chars(name.data(), end, id);
  if (ec != std::errc() || p != end || id < 1) return std::nullopt;
  return id;
}

}  // namespace

void Journal::loadPayloads() {
  std::error_code ec;
  // The newest within the bounds; files of other jobs go.
  std::vector<std::pair<std::int64_t, std::uint64_t>> found;
  for (fs::directory_iterator it(options_.payload_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    auto id = PayloadId(base::files::PathToUtf8(it->path().filename()));
    if (!id) continue;
    std::error_code size_ec;
    const auto size = it->file_size(size_ec);
    auto job = jobs_.find(*id);
    if (!size_ec && job != jobs_.end() && job->second.job.size == size) {
      found.emplace_back(*id, size);
    } else {
      fs::remove(it->path(), size_ec);
    }
  }
  std::sort(found.begin(), found.end(), std::greater<>());
  for (const auto& [id, size] : found) {
    const Limits& l = options_.limits;
    if (kept_.size() < l.payload_jobs && kept_bytes_ + size <= l.payload_bytes) {
      kept_[id] = size;
      kept_bytes_ += size;
    } else {
      fs::remove(payloadPath(id), ec);
    }
  }
}

fs::path Journal::payloadPath(std::int64_t id) const {
  return options_.payload_dir / (std::to_string(id) + ".bin");
}

void Journal::keep(std::int64_t id, std::string_view payload) {
  const Limits& l = options_.limits;
  if (l.payload_jobs == 0 || l.payload_bytes == 0 || payload.size() > l.payload_bytes) return;
  std::lock_guard lock(mu_);
  if (!jobs_.contains(id)) return;
  // The file is written by the flusher, off the job's way to its printer.
  unwritten_.emplace(id, std::string(payload));
  kept_[id] = payload.size();
  kept_bytes_ += payload.size();
  while (kept_.size() > l.payload_jobs || kept_bytes_ > l.payload_bytes) {
    forgetPayload(kept_.begin()->first);
  }
  // No wake-up: the job's record woke the flusher, which writes what
  // waits at each of its rounds.
}

void Journal::forgetPayload(std::int64_t id) {
  auto it = kept_.find(id);
  if (it == kept_.end()) return;
  // Not yet in a file: nothing to remove. A file the flusher is writing
  // now is removed by the flusher when it finds the payload forgotten.
  if (unwritten_.erase(id) == 0) unlinks_.push_back(id);
  kept_bytes_ -= it->second;
  kept_.erase(it);
}

bool Journal::payloadWork() const { return !unwritten_.empty() || !unlinks_.empty(); }

void Journal::writePayloads(std::unique_lock<std::mutex>& lock) {
  // One writer at a time (the flusher, or Sync), so that Sync returns only
  // once a round of the flusher's under way has ended too. Taken in the
  // order payload_mu_, then mu_.
  lock.unlock();
  std::lock_guard payload_lock(payload_mu_);
  lock.lock();
  while (!unlinks_.empty()) {
    std::vector<std::int64_t> gone;
    gone.swap(unlinks_);
    lock.unlock();
    for (std::int64_t id : gone) {
      std::error_code ec;
      fs::remove(payloadPath(id), ec);
    }
    lock.lock();
  }
  while (!unwritten_.empty()) {
    const std::int64_t id = unwritten_.begin()->first;
    const std::string data = unwritten_.begin()->second;
    lock.unlock();
    base::Status s = file::MakePrivateDir(options_.payload_dir);
    if (s) s = file::WritePrivateFile(payloadPath(id), data);
    lock.lock();
    auto it = unwritten_.find(id);
    if (s && it != unwritten_.end()) {
      unwritten_.erase(it);  // on the disk now
      continue;
    }
    if (!s) {
      base::log::Warn("Job payload not kept", {{"id", id}, {"error", s.error()}});
      if (it != unwritten_.end()) forgetPayload(id);
    }
    std::error_code ec;
    fs::remove(payloadPath(id), ec);  // forgotten while it was written, or half written
  }
}

base::Result<std::string> Journal::Payload(std::int64_t id) const {
  const std::string name = "payload of job " + std::to_string(id);
  std::uint64_t size = 0;
  std::string sha;
  {
    std::lock_guard lock(mu_);
    auto job = jobs_.find(id);
    if (job == jobs_.end() || !kept_.contains(id)) {
      return base::Fail(name + " is not kept", base::ErrorKind::kNotFound);
    }
    if (auto u = unwritten_.find(id); u != unwritten_.end()) return u->second;
    size = job->second.job.size;
    sha = job->second.job.sha256;
  }
  auto data = base::files::ReadIfExists(payloadPath(id));
  if (!data) return base::Fail(data.error());
  if (!*data) return base::Fail(name + " is not kept", base::ErrorKind::kNotFound);
  if ((*data)->size() != size || Sha256Hex(**data) != sha) {
    return base::Fail(name + " is damaged");
  }
  return std::move(**data);
}

}  // namespace jobs
