#include "gui/uiqueue.h"

namespace gui {

void UiQueue::Post(Task task) {
  bool was_empty;
  {
    std::lock_guard lock(mu_);
    was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
  // One wake-up per batch: the UI thread drains the whole queue at once.
  if (was_empty && wake_) wake_();
}

std::size_t UiQueue::Drain() {
  std::size_t ran = 0;
  for (;;) {
    std::vector<Task> batch;
    {
      std::lock_guard lock(mu_);
      batch.swap(tasks_);
    }
    if (batch.empty()) return ran;
    for (auto& t : batch) t();
    ran += batch.size();
  }
}

bool UiQueue::WaitPending(std::chrono::milliseconds guard) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, guard, [this] { return !tasks_.empty(); });
}

}  // namespace gui
