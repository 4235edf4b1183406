// The system printers' discovery, run off the UI thread with a time limit,
// so that a slow or hung print system never freezes the window.
//
// Threads: Request and the destructor run on the UI thread; so do the
// answers, posted through the UiQueue. Discovery runs on a detached thread
// of its own (a blocked CUPS or spooler call cannot be interrupted), at most
// one at a time; a waiter thread gives up on it at the time limit. A
// discovery that ends after the limit, or after the owner has gone, only
// leaves its names in the shared state, which it keeps alive itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/devices.h"
#include "gui/uiqueue.h"

namespace gui {

// How long the window waits for the printer query.
inline constexpr std::chrono::milliseconds kPrinterQueryLimit{15000};

class PrinterQuery {
 public:
  using Discover = std::function<commands::NameList()>;

  struct Answer {
    enum class Status {
      kListed,    // the query ran; names may be empty (no printer installed)
      kFailed,    // the query could not run or ended with an error
      kTimedOut,  // no answer within the limit
    };
    Status status = Status::kListed;
    std::vector<std::string> names;  // in discovery order
  };
  using Done = std::function<void(const Answer&)>;

  PrinterQuery(UiQueue& queue, Discover discover,
               std::chrono::milliseconds limit = kPrinterQueryLimit);
  ~PrinterQuery();
  PrinterQuery(const PrinterQuery&) = delete;
  PrinterQuery& operator=(const PrinterQuery&) = delete;

  // Asks for the names; done runs once, on the UI thread, with the answer
  // or, after the limit, with kTimedOut. A discovery still at work (even
  // one past its limit) is waited for again rather than started twice. A
  // newer request replaces an older one that has not been answered yet:
  // only the newest done runs.
  void Request(Done done);
  // A request is waiting for its answer.
  bool Pending() const { return pending_; }
  // Discoveries started so far (for tests).
  std::uint64_t Runs() const;

 private:
  struct Shared;
  UiQueue& queue_;
  Discover discover_;
  std::chrono::milliseconds limit_;
  std::shared_ptr<Shared> shared_;
  bool pending_ = false;
  std::jthread waiter_;
};

}  // namespace gui
