#include "server/executor.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <vector>

namespace server {
namespace {

TEST(ExecutorTest, TasksNeverWaitForEachOther) {
  Executor ex;
  constexpr int kTasks = 16;
  // Every task waits until all have started: this finishes only if all run
  // at the same time.
  std::latch all_started(kTasks);
  std::vector<std::promise<void>> done(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(ex.Run([&, i] {
      all_started.arrive_and_wait();
      done[i].set_value();
    }));
  }
  for (auto& d : done) d.get_future().wait();
}

TEST(ExecutorTest, IdleThreadsAreReused) {
  Executor ex(std::chrono::minutes(5));
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(ex.Run([&] { done.set_value(); }));
    done.get_future().wait();
    while (ex.Idle() < 1) std::this_thread::yield();  // back to idle, or the test hangs
  }
  // Each task found the idle thread of the one before.
  EXPECT_EQ(ex.Threads(), 1);
}

TEST(ExecutorTest, IdleThreadsEndAfterTheirLinger) {
  Executor ex(std::chrono::milliseconds(1));
  std::promise<void> done;
  ASSERT_TRUE(ex.Run([&] { done.set_value(); }));
  done.get_future().wait();
  while (ex.Threads() > 0) std::this_thread::yield();  // ends, or the test hangs
  EXPECT_EQ(ex.Threads(), 0);
}

}  // namespace
}  // namespace server
