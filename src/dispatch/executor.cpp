#include "dispatch/executor.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace dispatch {

// Shared with every worker thread, so it outlives the Executor object while
// a long task is still running on a detached thread.
struct Executor::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;  // tasks not yet taken by a thread
  int idle = 0;
  int threads = 0;
  int max_threads = 1;
  bool closing = false;
  std::chrono::milliseconds linger;
  std::chrono::microseconds spin{0};
  // One idle thread at a time spins (under mu: spinning) before it sleeps;
  // a task promised to it is told by spin_task, which it reads unlocked.
  bool spinning = false;
  std::atomic<bool> spin_task{false};
};

namespace {

// Waits up to the spin time awake for a task, so that one handed in
// shortly after the last (the next request of a caller printing one receipt
// after another) starts without a thread being woken. Yields while it
// waits, leaving the core to whatever else is ready. Comes back with lock
// held; the task, if any, is in the queue.
void Spin(Executor::State& s, std::unique_lock<std::mutex>& lock) {
  s.spinning = true;
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + s.spin;
  while (!s.spin_task.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  lock.lock();
  s.spinning = false;
  s.spin_task.store(false, std::memory_order_relaxed);
}

// Runs the task the thread was started for, then takes tasks from the
// queue, oldest first, until none comes within the linger time.
void Worker(std::shared_ptr<Executor::State> s, std::unique_ptr<std::function<void()>> first) {
  (*first)();
  first.reset();  // what it captured is released before the thread waits
  std::unique_lock lock(s->mu);
  for (;;) {
    if (s->queue.empty()) {
      ++s->idle;
      if (!s->spinning && s->spin.count() > 0) Spin(*s, lock);
      s->cv.wait_for(lock, s->linger, [&] { return !s->queue.empty() || s->closing; });
      --s->idle;
      if (s->queue.empty()) {
        --s->threads;
        return;
      }
    }
    std::function<void()> task = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it captured is released outside the lock
    lock.lock();
  }
}

}  // namespace

Executor::Executor(int max_threads, std::chrono::milliseconds idle_linger,
                   std::chrono::microseconds spin)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads < 1 ? 1 : max_threads;
  state_->linger = idle_linger;
  state_->spin = spin;
}

Executor::~Executor() {
  std::lock_guard lock(state_->mu);
  state_->closing = true;
  state_->spin_task.store(true, std::memory_order_release);  // ends a spin now
  state_->cv.notify_all();
}

bool Executor::Run(std::function<void()> task) {
  {
    std::unique_lock lock(state_->mu);
    // An idle thread not yet promised a task takes it; else a new thread,
    // while the bound allows; else it waits its turn.
    if (state_->idle > static_cast<int>(state_->queue.size())) {
      state_->queue.push_back(std::move(task));
      // A spinning thread not yet promised one takes it, awake already.
      if (state_->spinning && !state_->spin_task.load(std::memory_order_relaxed)) {
        state_->spin_task.store(true, std::memory_order_release);
        return true;
      }
      lock.unlock();  // so the woken thread need not wait for the lock
      state_->cv.notify_one();
      return true;
    }
    if (state_->threads >= state_->max_threads) {
      state_->queue.push_back(std::move(task));
      return true;
    }
    ++state_->threads;
  }
  // The new thread's first task is handed to it directly; it waits in the
  // queue instead if no thread can be started.
  auto first = std::make_unique<std::function<void()>>(std::move(task));
  try {
    std::thread([s = state_, t = first.get()] {
      Worker(s, std::unique_ptr<std::function<void()>>(t));
    }).detach();
    (void)first.release();
    return true;
  } catch (const std::system_error&) {
    task = std::move(*first);
  }
  std::lock_guard lock(state_->mu);
  --state_->threads;
  // The threads that exist will come to a waiting task; with none, nothing
  // would.
  if (state_->threads == 0) return false;
  state_->queue.push_back(std::move(task));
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

std::size_t Executor::Waiting() const {
  std::lock_guard lock(state_->mu);
  return state_->queue.size();
}

}  // namespace dispatch
