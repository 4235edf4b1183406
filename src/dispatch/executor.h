// Runs tasks on a bounded set of background threads. Up to max_threads
// tasks run at once, each on its own thread; further tasks wait in the order
// they came and start as threads come free. No task is ever cut off or
// dropped once accepted. Idle threads are kept for reuse and end after a
// while without work, so a quiet hub holds no threads. With a spin time,
// one thread that has just finished a task stays awake (yielding) that long
// before it sleeps, and takes a task handed in meanwhile without a wake-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace dispatch {

class Executor {
 public:
  explicit Executor(int max_threads,
                    std::chrono::milliseconds idle_linger = std::chrono::seconds(30),
                    std::chrono::microseconds spin = std::chrono::microseconds(0));
  // Idle threads end promptly; threads running a task end after it and the
  // tasks still waiting (which keep whatever they captured alive until then).
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Starts task on an idle thread, or on a new one while fewer than
  // max_threads exist, or else queues it behind the tasks already waiting.
  // Returns false only when no thread exists and none could be started
  // (the task is then not run).
  bool Run(std::function<void()> task);

  // Threads that exist now (running a task or idle), the idle ones, and the
  // tasks waiting for a thread.
  int Threads() const;
  int Idle() const;
  std::size_t Waiting() const;

  struct State;  // shared with the threads

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dispatch
