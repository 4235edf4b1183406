// Jobs that wait for one another by key: a printer's jobs, one at a time.
//
// At most one job of a key runs at a time; the others wait in the order
// they came. A job whose key is free runs at once on the thread that hands
// it in; a job that has to wait holds no thread: the thread that finishes
// the job before it runs it next. So a printer that stops reading holds one
// thread, and the jobs of every other printer go on.
//
// Threads: every member may be called from any thread.
//
// The process prints through one set, PrinterQueues(): a printer's jobs
// wait for one another whether they came over HTTP, through the broker or
// from the window, and across restarts of the server.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace dispatch {

class JobQueues {
 public:
  // Called once: with true to run the job, or with false when it is
  // dropped without running (DropWaiting).
  using Job = std::function<void(bool run)>;

  // Runs job now on this thread when no job of key is running, followed on
  // this thread by the jobs of key handed in meanwhile; otherwise queues it
  // behind them and returns at once. owner: who hands it in, for
  // DropWaiting(owner); tag: which job it is, for Take. Both are only
  // compared.
  void Run(const std::string& key, Job job, const void* owner = nullptr, const void* tag = nullptr);

  // Takes the job of key tagged tag out of its queue while it waits, and
  // hands it back uncalled (it is never run); an empty Job when no such job
  // waits (it has started, or is not in its queue yet).
  Job Take(const std::string& key, const void* tag);

  // Drops every job that waits, of every key: each is called with false,
  // on this thread, outside the lock. Running jobs go on. The count dropped.
  std::size_t DropWaiting();
  // The same for the jobs that owner handed in; the others keep their turn.
  std::size_t DropWaiting(const void* owner);

  // Jobs of key waiting now (not counting the running one).
  std::size_t Waiting(const std::string& key) const;
  // Jobs of every key waiting now.
  std::size_t Waiting() const;

 private:
  struct Held {
    Job job;
    const void* owner;
    const void* tag;
  };
  // Drops the waiting jobs for which drop(owner) holds.
  template <typename Pred>
  std::size_t DropIf(Pred drop);

  mutable std::mutex mu_;
  // A key is present while one of its jobs runs; its jobs that wait.
  std::unordered_map<std::string, std::deque<Held>> keys_;
};

// The process's one set of printer queues.
JobQueues& PrinterQueues();

}  // namespace dispatch
