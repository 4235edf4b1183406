#include "dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dispatch/queues.h"
#include "support/latch.h"
#include "support/log_recorder.h"

namespace dispatch {
namespace {
using hub::Outcome;
using hub::Params;

// A caller that records what it is told, and on which thread.
class Recorder : public Caller {
 public:
  explicit Recorder(std::optional<std::string> gone = std::nullopt) : gone_(std::move(gone)) {}

  void HandedOff() override {
    handed_off = true;
    if (leave_when_handed_off) Left("the caller has gone");
  }
  std::optional<std::string> Gone() override {
    asked = true;
    return gone_;
  }
  void Answer(dispatch::Answer a) override { End(std::move(a.envelope.body), ""); }
  void Dropped(std::string_view reason) override { End("", std::string(reason)); }

  // Waits for the one answer.
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ended_; });
  }

  bool leave_when_handed_off = false;  // leaves before its job reaches its queue
  bool handed_off = false;
  std::atomic<bool> asked{false};
  std::string body;     // of the answer's envelope
  std::string dropped;  // the reason
  std::thread::id thread;

 private:
  void End(std::string b, std::string reason) {
    std::lock_guard lock(mu_);
    EXPECT_FALSE(ended_) << "answered twice";
    body = std::move(b);
    dropped = std::move(reason);
    thread = std::this_thread::get_id();
    ended_ = true;
    cv_.notify_all();
  }
  const std::optional<std::string> gone_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = testsupport::LogRecorder::Install();
    hub.Register("ping", {std::nullopt,
                          [](const Params&, const std::string&) { return Outcome::Ok("pong"); },
                          {},
                          hub::Lane::kLoop});
    hub.Register("echo", {std::nullopt, [this](const Params&, const std::string& payload) {
                            ++ran;
                            return Outcome::Ok(payload);
                          }});
    // A print that holds its printer until released.
    hub.Register("print", {std::nullopt,
                           [this](const Params& p, const std::string&) {
                             if (p.contains("hold")) {
                               holding.count_down();
                               release.wait();
                             }
                             ++ran;
                             return Outcome::Ok("Sent");
                           },
                           [](const Params&) {
                             return hub::JobQueue{"printer A", "A"};
                           },
                           hub::Lane::kMain, hub::Reprint{}});
  }
  void TearDown() override { rec->Uninstall(); }

  Call Of(std::string command, std::string body) {
    Call c;
    c.command = std::move(command);
    c.body = std::move(body);
    c.owner = this;
    c.draining = &draining;
    return c;
  }

  std::shared_ptr<testsupport::LogRecorder> rec;
  hub::Hub hub{"acme", "h1"};
  std::atomic<int> ran{0};
  std::atomic<bool> draining{false};
  testsupport::Latch holding{1}, release{1};
};

TEST_F(DispatchTest, EachCallerGetsOneOfThreeAnswers) {
  const std::string body = R"({"payload":"x"})";
  struct {
    const char* name;
    const char* command;
    std::optional<std::string> gone;
    bool handed_off;  // and so asked whether it has gone
    std::string dropped;
  } cases[] = {
      {"a loop command answers where it arrived", "ping", std::nullopt, false, ""},
      {"a worker's command answers from the worker", "echo", std::nullopt, true, ""},
      {"a caller that has gone is dropped unrun", "echo", "the caller has gone", true,
       "the caller has gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = ran;
    auto caller = std::make_shared<Recorder>(c.gone);
    Submit(hub, Of(c.command, body), caller);
    caller->Wait();
    EXPECT_EQ(caller->handed_off, c.handed_off);
    EXPECT_EQ(caller->asked, c.handed_off);
    EXPECT_EQ(caller->thread == std::this_thread::get_id(), !c.handed_off);
    EXPECT_EQ(caller->dropped, c.dropped);
    if (c.dropped.empty()) {
      // The envelope HTTP answers, echoing the body.
      hub::Outcome out = hub::Outcome::Ok(c.command == std::string("ping") ? "pong" : "x");
      EXPECT_EQ(caller->body, Envelope(c.command, {}, out, body).body);
    } else {
      EXPECT_EQ(ran, before);
      EXPECT_EQ(rec->Lines().back(),
                "WARN Job dropped cmd=echo printer=\"\" reason=\"the caller has gone\"");
    }
  }
}

TEST_F(DispatchTest, PrintJobsTakeTheirPrintersTurnAndAnOwnersDrainDropsTheWaitingOnes) {
  auto first = std::make_shared<Recorder>();
  Submit(hub, Of("print", R"({"params":{"hold":true}})"), first);
  holding.wait();
  // The printer is busy: the next job waits, holding no worker.
  auto second = std::make_shared<Recorder>();
  Submit(hub, Of("print", "{}"), second);
  while (PrinterQueues().Waiting("printer A") == 0) std::this_thread::yield();
  const auto running = RunningFor(this);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].command, "print");
  EXPECT_EQ(running[0].printer, "A");
  EXPECT_TRUE(RunningFor(nullptr).empty());

  // A drain: the waiting job is dropped, and so is one that comes after.
  draining = true;
  EXPECT_EQ(DropWaiting(this), 1u);
  second->Wait();
  EXPECT_EQ(second->dropped, "shutting down");
  auto late = std::make_shared<Recorder>();
  Submit(hub, Of("print", "{}"), late);
  late->Wait();
  EXPECT_EQ(late->dropped, "shutting down");
  EXPECT_EQ(rec->Lines().back(), "WARN Job dropped cmd=print printer=A reason=\"shutting down\"");

  // The running job finishes and is answered.
  release.count_down();
  first->Wait();
  EXPECT_EQ(first->dropped, "");
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(RunningFor(this).empty());
}

// A caller that leaves while its job waits in its printer's queue has it
// dropped then, on its own thread: logged, out of the queue, never asked
// Gone; so has one that left before its job reached the queue. Leaving
// does nothing to a job that has started.
TEST_F(DispatchTest, ACallerThatLeavesHasItsWaitingJobDroppedAtOnce) {
  auto first = std::make_shared<Recorder>();
  Submit(hub, Of("print", R"({"params":{"hold":true}})"), first);
  holding.wait();
  auto second = std::make_shared<Recorder>(), third = std::make_shared<Recorder>();
  Submit(hub, Of("print", "{}"), second);
  Submit(hub, Of("print", "{}"), third);
  while (PrinterQueues().Waiting("printer A") < 2) std::this_thread::yield();

  second->Left("the caller has gone");
  EXPECT_EQ(second->dropped, "the caller has gone");
  EXPECT_EQ(second->thread, std::this_thread::get_id());
  EXPECT_FALSE(second->asked);
  EXPECT_EQ(PrinterQueues().Waiting("printer A"), 1u);
  EXPECT_EQ(rec->Lines().back(),
            "WARN Job dropped cmd=print printer=A reason=\"the caller has gone\"");

  auto early = std::make_shared<Recorder>();
  early->leave_when_handed_off = true;
  Submit(hub, Of("print", "{}"), early);
  early->Wait();
  EXPECT_EQ(early->dropped, "the caller has gone");
  EXPECT_EQ(PrinterQueues().Waiting("printer A"), 1u);

  first->Left("the caller has gone");  // running: it finishes and is answered
  release.count_down();
  first->Wait();
  third->Wait();
  EXPECT_EQ(first->dropped, "");
  EXPECT_EQ(third->dropped, "");
  EXPECT_EQ(ran, 2);
}

TEST_F(DispatchTest, ACallThatMayRepeatMustKeyAPrintingCommand) {
  Call c = Of("print", R"({"params":{}})");
  c.may_repeat = true;
  Answer refused = Await(hub, c);
  EXPECT_EQ(refused.outcome.error->text(), kJobKeyRequired);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(hub.GetStats().Total, 0);  // refused before the hub
  // With a key, or from a caller that delivers once, it prints; a command
  // that does not print needs none.
  c.body = R"({"params":{"job_key":"k1"}})";
  EXPECT_FALSE(Await(hub, c).outcome.error);
  Call once = Of("print", "{}");
  EXPECT_FALSE(Await(hub, once).outcome.error);
  Call echo = Of("echo", "{}");
  echo.may_repeat = true;
  EXPECT_FALSE(Await(hub, echo).outcome.error);
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace dispatch
