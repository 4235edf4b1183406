#include "gui/printerquery.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "gui/test_support.h"

namespace gui {
namespace {

using Status = PrinterQuery::Answer::Status;
using testing::DrainUntil;

// A discovery that blocks until released, as a hung print system does.
// Shared with the discovery thread, which may outlive the test's scope.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int calls = 0;
  commands::NameList names = std::vector<std::string>{"A", "B"};

  commands::NameList Wait() {
    std::unique_lock lock(mu);
    ++calls;
    cv.wait(lock, [this] { return open; });
    return names;
  }
  void Open() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(PrinterQueryTest, AnswersWithTheDiscoveryResult) {
  struct Row {
    const char* name;
    commands::NameList found;
    Status status;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"listed in order", std::vector<std::string>{"Z", "A"}, Status::kListed, {"Z", "A"}},
      {"ran and found none", std::nullopt, Status::kListed, {}},
      {"could not run", std::vector<std::string>{}, Status::kFailed, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    UiQueue q;
    PrinterQuery query(q, [&r] { return r.found; });
    std::optional<PrinterQuery::Answer> got;
    query.Request([&](const PrinterQuery::Answer& a) { got = a; });
    EXPECT_TRUE(query.Pending());
    ASSERT_TRUE(DrainUntil(q, [&] { return got.has_value(); }));
    EXPECT_FALSE(query.Pending());
    EXPECT_EQ(got->status, r.status);
    EXPECT_EQ(got->names, r.names);
  }
}

// A hung discovery: the answer is "timed out" at the limit, and a later
// request waits for the same discovery instead of starting a second one.
TEST(PrinterQueryTest, HungDiscoveryTimesOutAndIsNotStartedTwice) {
  UiQueue q;
  auto gate = std::make_shared<Gate>();
  PrinterQuery query(
      q, [gate] { return gate->Wait(); }, std::chrono::milliseconds(20));
  std::optional<PrinterQuery::Answer> first;
  query.Request([&](const PrinterQuery::Answer& a) { first = a; });
  ASSERT_TRUE(DrainUntil(q, [&] { return first.has_value(); }));
  EXPECT_EQ(first->status, Status::kTimedOut);
  EXPECT_TRUE(first->names.empty());
  EXPECT_FALSE(query.Pending());

  std::optional<PrinterQuery::Answer> second;
  query.Request([&](const PrinterQuery::Answer& a) { second = a; });
  ASSERT_TRUE(DrainUntil(q, [&] { return second.has_value(); }));
  EXPECT_EQ(second->status, Status::kTimedOut);
  EXPECT_EQ(query.Runs(), 1u);

  gate->Open();
}

// Two requests while one discovery runs: only the newer one is answered.
TEST(PrinterQueryTest, NewerRequestReplacesAnOlderOne) {
  UiQueue q;
  auto gate = std::make_shared<Gate>();
  PrinterQuery query(
      q, [gate] { return gate->Wait(); }, std::chrono::seconds(60));
  int older = 0, newer = 0;
  query.Request([&](const PrinterQuery::Answer&) { ++older; });
  query.Request([&](const PrinterQuery::Answer&) { ++newer; });
  gate->Open();
  ASSERT_TRUE(DrainUntil(q, [&] { return newer == 1; }));
  q.Drain();
  EXPECT_EQ(older, 0);
  EXPECT_EQ(query.Runs(), 1u);
}

// The owner goes away while the discovery hangs: nothing is answered and
// nothing waits for the discovery.
TEST(PrinterQueryTest, DestroyedWhileHungDropsTheAnswer) {
  UiQueue q;
  auto gate = std::make_shared<Gate>();
  int answers = 0;
  {
    PrinterQuery query(
        q, [gate] { return gate->Wait(); }, std::chrono::seconds(60));
    query.Request([&](const PrinterQuery::Answer&) { ++answers; });
  }
  gate->Open();
  q.Drain();
  EXPECT_EQ(answers, 0);
}

}  // namespace
}  // namespace gui
