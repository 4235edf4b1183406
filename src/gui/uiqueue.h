// The UI thread's task queue. Background threads post work and never wait
// for it; the UI thread runs the tasks between frames.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace gui {

class UiQueue {
 public:
  using Task = std::function<void()>;

  // wake is called (on the posting thread, outside the queue's lock) when a
  // task arrives at an empty queue, to wake the UI thread's event wait; the
  // window passes glfwPostEmptyEvent.
  explicit UiQueue(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  // Any thread.
  void Post(Task task);
  // UI thread: runs every task posted so far, in order (also those that the
  // tasks post themselves, after them). Returns how many ran.
  std::size_t Drain();
  // Waits until a task is pending or the time has passed; true when one is.
  bool WaitPending(std::chrono::milliseconds guard);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Task> tasks_;
  std::function<void()> wake_;
};

}  // namespace gui
