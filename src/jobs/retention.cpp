// Retention: how many records the journal keeps, and for how long
// (journal.h's Limits).
#include "jobs/journal.h"

namespace jobs {

void Journal::retain() {
  const std::size_t max_jobs = std::max<std::size_t>(options_.limits.max_jobs, 1);
  for (auto it = jobs_.begin(); jobs_.size() > max_jobs && it != jobs_.end();) {
    it = IsFinal(it->second.job.state) ? drop(it) : std::next(it);
  }
  const Time cutoff = now() - std::max(options_.limits.max_age, std::chrono::hours(1));
  // Ids grow with the time of acceptance: past the first job accepted
  // after the cut-off, none is old enough.
  for (auto it = jobs_.begin(); it != jobs_.end() && it->second.job.accepted < cutoff;) {
    const Job& j = it->second.job;
    it = IsFinal(j.state) && j.finished.value_or(j.accepted) < cutoff ? drop(it) : std::next(it);
  }
}

Journal::Entries::iterator Journal::drop(Entries::iterator it) {
  const Job& j = it->second.job;
  if (!j.job_key.empty()) {
    auto k = by_key_.find(j.job_key);
    if (k != by_key_.end() && k->second == j.id) by_key_.erase(k);
  }
  forgetPayload(j.id);
  live_bytes_ -= it->second.line.size();
  return jobs_.erase(it);
}

}  // namespace jobs
