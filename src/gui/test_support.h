// Helpers for the window's unit tests: a store in a private directory that
// ignores the environment, acting as the UI thread, waiting for a condition
// (support/eventually.h) and a loopback probe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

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

inline bool Accepts(std::uint16_t port) {
  testsupport::HttpClient c;
  return static_cast<bool>(c.Connect("127.0.0.1", port));
}

}  // namespace gui::testing
