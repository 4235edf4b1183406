#include "base/shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace base {
namespace {

// Writers hold the lock alone; readers share it with readers only. Each
// holder checks who else is inside.
TEST(SharedMutex, WritersExcludeEveryoneReadersOnlyWriters) {
  SharedMutex mu;
  std::atomic<int> writers{0}, readers{0}, overlaps{0};
  long counter = 0;  // written only under the exclusive lock
  constexpr int kThreads = 8, kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if ((i + t) % 4 == 0) {
          std::shared_lock lock(mu);
          readers.fetch_add(1);
          std::this_thread::yield();  // others come to wait meanwhile
          if (writers.load() != 0) overlaps.fetch_add(1);
          readers.fetch_sub(1);
        } else {
          std::unique_lock lock(mu);
          if (writers.fetch_add(1) != 0 || readers.load() != 0) overlaps.fetch_add(1);
          counter = counter + 1;
          std::this_thread::yield();
          if (readers.load() != 0) overlaps.fetch_add(1);
          writers.fetch_sub(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, long{kThreads} * kRounds * 3 / 4);
}

}  // namespace
}  // namespace base
