// Waiting for a condition in a test: checks it again and again until it
// holds or the guard runs out. The guard only stops a test that would
// otherwise hang; no test depends on how long the wait takes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// True as soon as cond holds; false once guard has passed without it.
// Checks every `every` (a cheap condition often, an expensive one less so).
inline bool Eventually(const std::function<bool()>& cond,
                       std::chrono::seconds guard = std::chrono::seconds(30),
                       std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  auto end = std::chrono::steady_clock::now() + guard;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace testsupport
