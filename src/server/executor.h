// Runs tasks on background threads, each task at once: a task never waits
// for another to finish. Idle threads are kept for reuse and end after a
// while without work, so a burst of long print jobs cannot starve short
// commands and a quiet hub holds no threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace server {

class Executor {
 public:
  explicit Executor(std::chrono::milliseconds idle_linger = std::chrono::seconds(30));
  // Idle threads end promptly; threads running a task end after it.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Starts task on an idle thread, or on a new one when none is idle.
  // Returns false only when no thread could be started (the task is then
  // not run).
  bool Run(std::function<void()> task);

  // Threads that exist now (running a task or idle), and the idle ones.
  int Threads() const;
  int Idle() const;

  // The process-wide executor of the HTTP server.
  static Executor& Default();

  struct State;  // shared with the threads

 private:
  std::shared_ptr<State> state_;
};

}  // namespace server
