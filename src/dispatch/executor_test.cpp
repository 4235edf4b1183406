#include "dispatch/executor.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "support/latch.h"

namespace dispatch {
namespace {

TEST(ExecutorTest, TasksUpToTheBoundNeverWaitForEachOther) {
  Executor ex(16);
  constexpr int kTasks = 16;
  // Every task waits until all have started: this finishes only if all run
  // at the same time.
  testsupport::Latch all_started(kTasks);
  std::vector<std::promise<void>> done(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(ex.Run([&, i] {
      all_started.arrive_and_wait();
      done[i].set_value();
    }));
  }
  for (auto& d : done) d.get_future().wait();
}

// Without a spin, and with one long enough that the idle thread is awake
// (spinning) whenever the next task comes.
class ExecutorSpinTest : public testing::TestWithParam<std::chrono::microseconds> {};
INSTANTIATE_TEST_SUITE_P(Spins, ExecutorSpinTest,
                         testing::Values(std::chrono::microseconds(0), std::chrono::seconds(20)));

TEST_P(ExecutorSpinTest, IdleThreadsAreReused) {
  Executor ex(4, std::chrono::minutes(5), GetParam());
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(ex.Run([&] { done.set_value(); }));
    done.get_future().wait();
    while (ex.Idle() < 1) std::this_thread::yield();  // back to idle, or the test hangs
  }
  // Each task found the idle thread of the one before.
  EXPECT_EQ(ex.Threads(), 1);
}

TEST_P(ExecutorSpinTest, TasksHandedToAnIdleThreadAtOnceAllRunTogether) {
  // One thread idle (spinning, with a spin), one asleep: three tasks that
  // wait for each other finish only if none waits for a thread promised
  // another task.
  Executor ex(4, std::chrono::minutes(5), GetParam());
  testsupport::Latch two_started(2);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(ex.Run([&] { two_started.arrive_and_wait(); }));
  while (ex.Idle() < 2) std::this_thread::yield();
  testsupport::Latch all_started(3);
  std::vector<std::promise<void>> done(3);
  for (auto& d : done) {
    ASSERT_TRUE(ex.Run([&] {
      all_started.arrive_and_wait();
      d.set_value();
    }));
  }
  for (auto& d : done) d.get_future().wait();
  EXPECT_EQ(ex.Threads(), 3);
}

TEST(ExecutorTest, IdleThreadsEndAfterTheirLinger) {
  Executor ex(4, std::chrono::milliseconds(1));
  std::promise<void> done;
  ASSERT_TRUE(ex.Run([&] { done.set_value(); }));
  done.get_future().wait();
  while (ex.Threads() > 0) std::this_thread::yield();  // ends, or the test hangs
  EXPECT_EQ(ex.Threads(), 0);
}

TEST(ExecutorTest, PastTheBoundTasksWaitInOrderAndAllRun) {
  Executor ex(1);
  std::promise<void> release, first_running;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> order;  // written by the one thread only
  std::vector<std::promise<void>> done(5);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(ex.Run([&, i] {
      if (i == 0) {
        first_running.set_value();
        released.wait();
      }
      order.push_back(i);
      done[static_cast<std::size_t>(i)].set_value();
    }));
  }
  first_running.get_future().wait();
  EXPECT_EQ(ex.Threads(), 1);
  EXPECT_EQ(ex.Waiting(), 4u);
  release.set_value();
  for (auto& d : done) d.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace dispatch
