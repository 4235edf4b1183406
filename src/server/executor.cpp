#include "server/executor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace server {

// Shared with every worker thread, so it outlives the Executor object while
// a long task is still running on a detached thread.
struct Executor::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;  // tasks handed to idle threads
  int idle = 0;
  int threads = 0;
  bool closing = false;
  std::chrono::milliseconds linger;
};

namespace {

void Worker(std::shared_ptr<Executor::State> s, std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;
    std::unique_lock lock(s->mu);
    ++s->idle;
    bool got = s->cv.wait_for(lock, s->linger, [&] { return !s->queue.empty() || s->closing; });
    --s->idle;
    if (!got || s->queue.empty()) {
      --s->threads;
      return;
    }
    task = std::move(s->queue.front());
    s->queue.pop_front();
  }
}

}  // namespace

Executor::Executor(std::chrono::milliseconds idle_linger) : state_(std::make_shared<State>()) {
  state_->linger = idle_linger;
}

Executor::~Executor() {
  std::lock_guard lock(state_->mu);
  state_->closing = true;
  state_->cv.notify_all();
}

bool Executor::Run(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mu);
    // Hand the task to an idle thread unless every idle one is already
    // promised a queued task.
    if (state_->idle > static_cast<int>(state_->queue.size())) {
      state_->queue.push_back(std::move(task));
      state_->cv.notify_one();
      return true;
    }
    ++state_->threads;
  }
  try {
    std::thread(Worker, state_, std::move(task)).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(state_->mu);
    --state_->threads;
    return false;
  }
  return true;
}

int Executor::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

int Executor::Idle() const {
  std::lock_guard lock(state_->mu);
  return state_->idle;
}

Executor& Executor::Default() {
  static Executor e;
  return e;
}

}  // namespace server
