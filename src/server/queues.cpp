/*
 * The thread whose try_emplace makes a key's entry runs that key's jobs until none waits, then
 * erases the entry.
 */
#include "server/queues.h"

#include <utility>
#include <vector>

namespace server {

void JobQueues::Run(const std::string& key, Job job) {
  {
    std::lock_guard lock(mu_);
    auto [it, fresh] = keys_.try_emplace(key);
    if (!fresh) {
      it->second.push_back(std::move(job));
      return;
    }
  }
  while (true) {
    // Runs outside the lock, so a job may itself call Run or DropWaiting.
    job(true);
    job = nullptr;  // what it captured is released before the next one runs
    std::lock_guard lock(mu_);
    auto it = keys_.find(key);
    if (it->second.empty()) {
      // Checked and erased under one lock, so no job can be queued behind a finished thread.
      keys_.erase(it);
      return;
    }
    job = std::move(it->second.front());
    it->second.pop_front();
  }
}

std::size_t JobQueues::DropWaiting() {
  std::vector<Job> dropped;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, waiting] : keys_) {
      for (Job& job : waiting) dropped.push_back(std::move(job));
      // The entries stay: each running thread still looks up its key.
      waiting.clear();
    }
  }
  for (Job& job : dropped) job(false);
  return dropped.size();
}

std::size_t JobQueues::Waiting(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = keys_.find(key);
  return it == keys_.end() ? 0 : it->second.size();
}

}  // namespace server
