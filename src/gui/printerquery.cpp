#include "gui/printerquery.h"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace gui {

struct PrinterQuery::Shared {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  bool running = false;
  std::uint64_t started = 0;   // the number of the newest discovery
  std::uint64_t finished = 0;  // the number of the newest that has ended
  commands::NameList names;    // its result
  // The waiter is to end now. A flag under mu rather than a stop token:
  // with GCC 12's MinGW library a wait on a stop token can miss its
  // wake-up and sleep out the whole limit.
  bool stop_waiter = false;

  // UI thread only.
  bool abandoned = false;
  std::uint64_t newest = 0;  // the request whose answer is wanted
};

PrinterQuery::PrinterQuery(UiQueue& queue, Discover discover, std::chrono::milliseconds limit)
    : queue_(queue),
      discover_(std::move(discover)),
      limit_(limit),
      shared_(std::make_shared<Shared>()) {}

PrinterQuery::~PrinterQuery() {
  shared_->abandoned = true;  // answers already posted are dropped
  StopWaiter();
}

void PrinterQuery::StopWaiter() {
  if (!waiter_.joinable()) return;
  {
    std::lock_guard lock(shared_->mu);
    shared_->stop_waiter = true;
  }
  shared_->cv.notify_all();
  waiter_.join();
  std::lock_guard lock(shared_->mu);
  shared_->stop_waiter = false;
}

std::uint64_t PrinterQuery::Runs() const {
  std::lock_guard lock(shared_->mu);
  return shared_->started;
}

void PrinterQuery::Request(Done done) {
  std::shared_ptr<Shared> s = shared_;
  std::uint64_t run;
  {
    std::lock_guard lock(s->mu);
    if (s->running) {
      run = s->started;
    } else {
      s->running = true;
      run = ++s->started;
      std::thread([s, discover = discover_, run] {
        commands::NameList names = std::vector<std::string>{};
        try {
          names = discover();
        } catch (const std::exception&) {
          // A query that cannot run answers as failed.
        }
        {
          std::lock_guard done_lock(s->mu);
          s->names = std::move(names);
          s->finished = run;
          s->running = false;
        }
        s->cv.notify_all();
      }).detach();
    }
  }
  const std::uint64_t request = ++s->newest;
  pending_ = true;

  // A new waiter replaces the one of an older request, which ends first.
  StopWaiter();
  waiter_ = std::thread([this, s, run, request, done = std::move(done)] {
    Answer a;
    {
      std::unique_lock lock(s->mu);
      const bool ended = s->cv.wait_for(lock, limit_, [&] {
        return s->stop_waiter || s->finished >= run;
      }) && s->finished >= run;
      if (!ended && s->stop_waiter) return;
      if (!ended) {
        a.status = Answer::Status::kTimedOut;
      } else if (!s->names) {
        a.status = Answer::Status::kListed;  // ran and found none
      } else if (s->names->empty()) {
        a.status = Answer::Status::kFailed;
      } else {
        a.names = *s->names;
      }
    }
    queue_.Post([this, s, request, done, a = std::move(a)] {
      if (s->abandoned || request != s->newest) return;
      pending_ = false;
      done(a);
    });
  });
}

}  // namespace gui
