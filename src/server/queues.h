// Jobs that wait for one another by key: a printer's jobs, one at a time.
//
// At most one job of a key runs at a time; the others wait in the order
// they came. A job whose key is free runs at once on the thread that hands
// it in; a job that has to wait holds no thread: the thread that finishes
// the job before it runs it next. So a printer that stops reading holds one
// thread, and the jobs of every other printer go on.
//
// Threads: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

class JobQueues {
 public:
  // Called once: with true to run the job, or with false when it is
  // dropped without running (DropWaiting).
  using Job = std::function<void(bool run)>;

  // Runs job now on this thread when no job of key is running, followed on
  // this thread by the jobs of key handed in meanwhile; otherwise queues it
  // behind them and returns at once.
  void Run(const std::string& key, Job job);

  // Drops every job that waits, of every key: each is called with false,
  // on this thread, outside the lock. Running jobs go on. The count dropped.
  std::size_t DropWaiting();

  // Jobs of key waiting now (not counting the running one).
  std::size_t Waiting(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  // A key is present while one of its jobs runs; its jobs that wait.
  std::unordered_map<std::string, std::deque<Job>> keys_;
};

}  // namespace server
