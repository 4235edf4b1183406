#include "dispatch/queues.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "support/latch.h"

namespace dispatch {
namespace {

// Records which jobs ran, in order, and which were dropped.
struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  void Add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
};

JobQueues::Job Recorded(Log& log, std::string name) {
  return [&log, name](bool run) { log.Add((run ? "ran " : "dropped ") + name); };
}

// Runs job "A1" of "printer A" on a thread of its own until release, and
// returns once it has started: the jobs handed in next wait.
std::thread HoldA1(JobQueues& queues, Log& log, testsupport::Latch& release,
                   const void* owner = nullptr, const void* tag = nullptr) {
  testsupport::Latch started(1);
  std::thread running([&queues, &log, &release, &started, owner, tag] {
    queues.Run(
        "printer A",
        [&](bool) {
          started.count_down();
          release.wait();
          log.Add("ran A1");
        },
        owner, tag);
  });
  started.wait();
  return running;
}

TEST(JobQueuesTest, AStuckKeyHoldsOnlyItsOwnJobs) {
  JobQueues queues;
  Log log;
  testsupport::Latch started(1), release(1);
  std::thread stuck([&] {
    queues.Run("printer A", [&](bool) {
      started.count_down();
      release.wait();  // a printer that stopped reading
      log.Add("ran A1");
    });
  });
  started.wait();
  // A's next jobs wait without holding this thread; B's runs here at once.
  queues.Run("printer A", Recorded(log, "A2"));
  queues.Run("printer A", Recorded(log, "A3"));
  EXPECT_EQ(queues.Waiting("printer A"), 2u);
  queues.Run("printer B", Recorded(log, "B1"));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"ran B1"});
  // The thread that ran A1 runs the rest of A, in order.
  release.count_down();
  stuck.join();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ran B1", "ran A1", "ran A2", "ran A3"}));
  EXPECT_EQ(queues.Waiting("printer A"), 0u);
}

TEST(JobQueuesTest, DropWaitingDropsWhatWaitsAndLetsTheRunningJobFinish) {
  JobQueues queues;
  Log log;
  testsupport::Latch started(1), release(1);
  std::thread running([&] {
    queues.Run("printer A", [&](bool run) {
      started.count_down();
      release.wait();
      log.Add(run ? "ran A1" : "dropped A1");
    });
  });
  started.wait();
  queues.Run("printer A", Recorded(log, "A2"));
  EXPECT_EQ(queues.DropWaiting(), 1u);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"dropped A2"});
  release.count_down();
  running.join();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"dropped A2", "ran A1"}));
  // The key is free again: the next job runs at once.
  queues.Run("printer A", Recorded(log, "A3"));
  EXPECT_EQ(log.Lines().back(), "ran A3");
}

// Waiting() counts the jobs of every key that wait, not the running ones
// (what a Stop Server confirmation tells).
TEST(JobQueuesTest, WaitingCountsEveryKeysWaitingJobs) {
  JobQueues queues;
  Log log;
  testsupport::Latch started(1), release(1);
  std::thread running([&] {
    queues.Run("printer A", [&](bool) {
      started.count_down();
      release.wait();
    });
  });
  started.wait();
  EXPECT_EQ(queues.Waiting(), 0u);
  queues.Run("printer A", Recorded(log, "A2"));
  queues.Run("printer A", Recorded(log, "A3"));
  queues.Run("printer B", Recorded(log, "B1"));  // a free key runs at once
  EXPECT_EQ(queues.Waiting(), 2u);
  release.count_down();
  running.join();
  EXPECT_EQ(queues.Waiting(), 0u);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ran B1", "ran A2", "ran A3"}));
}

// Two servers (or a server and the broker) print through one set of
// queues: a server that drains drops only the jobs it handed in, and the
// others keep their turn.
TEST(JobQueuesTest, DropWaitingOfAnOwnerLeavesTheOthersJobsInTurn) {
  JobQueues queues;
  Log log;
  const int http = 0, broker = 0;
  testsupport::Latch release(1);
  std::thread running = HoldA1(queues, log, release, &http);
  queues.Run("printer A", Recorded(log, "A2 (broker)"), &broker);
  queues.Run("printer A", Recorded(log, "A3 (http)"), &http);
  queues.Run("printer A", Recorded(log, "A4 (window)"));
  EXPECT_EQ(queues.DropWaiting(&http), 1u);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"dropped A3 (http)"});
  release.count_down();
  running.join();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"dropped A3 (http)", "ran A1", "ran A2 (broker)",
                                                   "ran A4 (window)"}));
}

// A job whose caller left is taken out of its queue while it waits: handed
// back uncalled, no longer counted, and the jobs behind it move up. A job
// that runs, or a tag or key that is not waiting, gives nothing.
TEST(JobQueuesTest, TakeRemovesOneWaitingJobUncalled) {
  JobQueues queues;
  Log log;
  const int a1 = 0, a2 = 0, a3 = 0;
  testsupport::Latch release(1);
  std::thread running = HoldA1(queues, log, release, nullptr, &a1);
  queues.Run("printer A", Recorded(log, "A2"), nullptr, &a2);
  queues.Run("printer A", Recorded(log, "A3"), nullptr, &a3);
  EXPECT_FALSE(queues.Take("printer A", &a1));  // running
  EXPECT_FALSE(queues.Take("printer B", &a2));  // another key
  JobQueues::Job taken = queues.Take("printer A", &a2);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(queues.Take("printer A", &a2));  // taken once
  EXPECT_EQ(queues.Waiting("printer A"), 1u);
  EXPECT_TRUE(log.Lines().empty());
  release.count_down();
  running.join();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ran A1", "ran A3"}));
  EXPECT_EQ(queues.Waiting(), 0u);
}

}  // namespace
}  // namespace dispatch
