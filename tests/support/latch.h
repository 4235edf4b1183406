// A count-down latch for tests that start threads together, with the
// interface of std::latch. std::latch itself can hang on Windows with
// GCC 12's libstdc++: without a futex it waits on a condition variable that
// the counting-down thread signals without taking the waiter's mutex, so a
// wake-up can fall between the waiter's check and its wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace testsupport {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down() {
    std::lock_guard lock(mu_);
    if (count_ > 0 && --count_ == 0) cv_.notify_all();
  }

  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return count_ == 0; });
  }

  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::ptrdiff_t count_;
};

}  // namespace testsupport
