/*
 * Checks the colour and tooltip rules, then the timing and lifetime of probe rounds. Rounds run on
 * real threads, so the tests wait until an answer is pending and drain the queue themselves,
 * playing the UI thread.
 */
#include "gui/statusdots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "gui/test_support.h"

namespace gui {
namespace {

using namespace std::chrono_literals;
using testing::LastingQueue;

printers::PrinterStatus Status(const char* state, std::vector<std::string> reasons = {}) {
  printers::PrinterStatus s;
  s.state = state;
  s.reasons = std::move(reasons);
  return s;
}

TEST(StatusDots, ColourAndTooltipOfEachState) {
  struct Row {
    printers::PrinterStatus status;
    DotColour colour;
    const char* tooltip;
  };
  // The rows with a low supply show amber winning over ready, while a reason such as "no-status"
  // changes only the tooltip.
  const Row rows[] = {
      {Status("ready"), DotColour::kGreen, "ready"},
      {Status("ready", {"no-status"}), DotColour::kGreen, "ready: no-status"},
      {Status("ready", {"media-low"}), DotColour::kAmber, "ready: media-low"},
      {Status("ready", {"toner-low"}), DotColour::kAmber, "ready: toner-low"},
      {Status("busy"), DotColour::kAmber, "busy"},
      {Status("stopped", {"paused"}), DotColour::kRed, "stopped: paused"},
      {Status("offline", {"offline", "media-empty"}), DotColour::kRed,
       "offline: offline, media-empty"},
      {Status("unknown"), DotColour::kGrey, "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tooltip);
    EXPECT_EQ(ColourOf(row.status), row.colour);
    EXPECT_EQ(TooltipOf(row.status), row.tooltip);
  }
}

TEST(StatusDots, OneRoundPerPeriodAnswersOnTheUiThread) {
  UiQueue& queue = LastingQueue();
  std::mutex mu;
  std::vector<std::string> asked;
  StatusDots dots(queue, [&](const std::string& name) {
    // The probe runs on the round's thread while asked belongs to the test, hence the lock on both
    // sides.
    std::lock_guard lock(mu);
    asked.push_back(name);
    return Status(name == "Bar" ? "ready" : "offline");
  });
  // Made-up times let the test step through the 10 s period without waiting.
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  dots.Shown({"Bar", "Kitchen"}, t0);
  dots.Shown({"Bar", "Kitchen"}, t0 + 1s);  // a round runs: not another
  EXPECT_EQ(dots.Rounds(), 1u);
  EXPECT_EQ(dots.Find("Bar"), nullptr);  // nothing known before the answer

  ASSERT_TRUE(queue.WaitPending(60s));
  queue.Drain();
  ASSERT_NE(dots.Find("Bar"), nullptr);
  EXPECT_EQ(dots.Find("Bar")->state, "ready");
  EXPECT_EQ(dots.Find("Kitchen")->state, "offline");
  {
    std::lock_guard lock(mu);
    EXPECT_THAT(asked, ::testing::ElementsAre("Bar", "Kitchen"));
  }

  dots.Shown({"Bar"}, t0 + 9s);  // within the period of the last round
  EXPECT_EQ(dots.Rounds(), 1u);
  // Exactly one period after t0 is enough, as only a shorter gap is refused.
  dots.Shown({"Bar"}, t0 + 10s);
  EXPECT_EQ(dots.Rounds(), 2u);
  ASSERT_TRUE(queue.WaitPending(60s));
  queue.Drain();
  EXPECT_EQ(dots.Find("Kitchen"), nullptr);  // no longer active
}

TEST(StatusDots, AnswerAfterTheOwnerHasGoneIsDropped) {
  UiQueue& queue = LastingQueue();
  // Holds the probe back until dots is destroyed, so the answer is sure to come too late. It lives
  // outside the block because the probe still reads it afterwards.
  std::atomic<bool> release{false};
  {
    StatusDots dots(queue, [&](const std::string&) {
      while (!release.load()) std::this_thread::yield();
      return Status("ready");
    });
    dots.Shown({"Bar"}, std::chrono::steady_clock::now());
  }
  release = true;
  // Once the answer is pending the probe has returned, so nothing reads release after the test
  // ends.
  ASSERT_TRUE(queue.WaitPending(60s));
  EXPECT_EQ(queue.Drain(), 1u);  // runs, and touches nothing of the gone owner
}

}  // namespace
}  // namespace gui
