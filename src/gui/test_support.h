// Helpers for the window's unit tests: a store in a private directory that
// ignores the environment, acting as the UI thread, a queue that lasts,
// waiting for a condition (support/eventually.h) and a loopback probe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "gui/uiqueue.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace gui::testing {

struct PrivateStore {
  testsupport::TempDir dir;
  config::Store store{dir / ".zanto_config.json", [](const char*) { return std::string(); }};
};

// Runs posted tasks as the UI thread until cond holds; false after the guard.
inline bool DrainUntil(UiQueue& q, const std::function<bool()>& cond,
                       std::chrono::seconds guard = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + guard;
  for (;;) {
    q.Drain();
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    q.WaitPending(std::chrono::milliseconds(50));
  }
}

using testsupport::Eventually;

// As in the window, a queue that outlives every thread that posts to it: a
// background thread may still be returning from Post when its task has run.
// The queues stay reachable to the end (never freed, never reported).
inline UiQueue& LastingQueue() {
  static auto* const kept = new std::vector<std::unique_ptr<UiQueue>>();
  return *kept->emplace_back(std::make_unique<UiQueue>());
}

inline bool Accepts(std::uint16_t port) {
  testsupport::HttpClient c;
  return static_cast<bool>(c.Connect("127.0.0.1", port));
}

}  // namespace gui::testing
