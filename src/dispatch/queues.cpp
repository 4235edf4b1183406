/*
 * Serialises jobs by key without threads of its own: the caller that finds a key free becomes its
 * runner and drains the deque that later callers fill. The map entry itself marks a key busy, so
 * taking or dropping waiting jobs never frees it. One mutex guards the map; jobs are called
 * outside it.
 */
#include "dispatch/queues.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace dispatch {

void JobQueues::Run(const std::string& key, Job job, const void* owner, const void* tag) {
  {
    std::lock_guard lock(mu_);
    auto [it, fresh] = keys_.try_emplace(key);
    if (!fresh) {
      it->second.push_back(Held{std::move(job), owner, tag});
      return;
    }
  }
  while (true) {
    job(true);
    job = nullptr;  // what it captured is released before the next one runs
    std::lock_guard lock(mu_);
    // Looked up afresh because inserts by other threads may have rehashed the map meanwhile; the
    // entry still exists, since only its runner erases it.
    auto it = keys_.find(key);
    // Check and erase share one lock, so no job can queue behind a runner that has left.
    if (it->second.empty()) {
      keys_.erase(it);
      return;
    }
    job = std::move(it->second.front().job);
    it->second.pop_front();
  }
}

JobQueues::Job JobQueues::Take(const std::string& key, const void* tag) {
  std::lock_guard lock(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return nullptr;
  auto& waiting = it->second;
  // With a duplicate tag the oldest job wins.
  auto held =
      std::find_if(waiting.begin(), waiting.end(), [tag](const Held& h) { return h.tag == tag; });
  if (held == waiting.end()) return nullptr;
  Job job = std::move(held->job);
  waiting.erase(held);
  return job;
}

template <typename Pred>
std::size_t JobQueues::DropIf(Pred drop) {
  std::vector<Job> dropped;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, waiting] : keys_) {
      std::erase_if(waiting, [&](Held& w) {
        if (!drop(w.owner)) return false;
        dropped.push_back(std::move(w.job));
        return true;
      });
    }
  }
  for (Job& job : dropped) job(false);
  return dropped.size();
}

std::size_t JobQueues::DropWaiting() {
  return DropIf([](const void*) { return true; });
}

std::size_t JobQueues::DropWaiting(const void* owner) {
  return DropIf([owner](const void* o) { return o == owner; });
}

std::size_t JobQueues::Waiting() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [key, held] : keys_) n += held.size();
  return n;
}

std::size_t JobQueues::Waiting(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = keys_.find(key);
  // A key with one running job and none behind it also gives 0.
  return it == keys_.end() ? 0 : it->second.size();
}

JobQueues& PrinterQueues() {
  static JobQueues* queues = new JobQueues;  // never freed: jobs may run to the process's end
  return *queues;
}

}  // namespace dispatch
