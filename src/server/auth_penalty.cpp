/*
 * Counts failures per address in fixed windows under one lock and returns the delay for the caller
 * to apply; nothing sleeps here.
 */
#include "server/auth_penalty.h"

#include <algorithm>

namespace server {

namespace {

// Addresses kept before those of ended windows are swept out.
constexpr std::size_t kPruneAt = 4096;

}  // namespace

AuthPenalty::Verdict AuthPenalty::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (counts_.size() >= kPruneAt) Prune(now);
  Count& c = counts_[address];
  // A count of zero marks an entry that operator[] has just inserted, whose since is not yet a
  // real time.
  if (c.failures == 0 || now - c.since >= rules_.window) c = Count{now, 0};
  ++c.failures;
  Verdict v;
  v.failures = c.failures;
  const int past = c.failures - rules_.free;
  if (past <= 0) return v;
  v.delay = rules_.first;
  // By the default rules failure 11 waits 250 ms, 12 500 ms, and 16 onward 8 s; stopping at most
  // keeps the doubling from overflowing.
  for (int i = 1; i < past && v.delay < rules_.most; ++i) v.delay *= 2;
  v.delay = std::min(v.delay, rules_.most);
  return v;
}

// The caller must hold mu_.
void AuthPenalty::Prune(Clock::time_point now) {
  std::erase_if(counts_,
                [&](const auto& entry) { return now - entry.second.since >= rules_.window; });
}

}  // namespace server
