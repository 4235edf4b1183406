#include "server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "server/session.h"
#include "server/test_support.h"
#include "support/eventually.h"
#include "support/http_client.h"

namespace server {
namespace {
using hub::Outcome;
using hub::Params;
using testing::LiveServerTest;
using testsupport::HttpClient;
using testsupport::PostRequest;

// The system's words for a taken address, in lower case.
#ifdef _WIN32
// WSAEADDRINUSE: Windows' text, or its code where the system has no text
// for it (Wine).
const ::testing::Matcher<std::string> kAddressInUseWords = ::testing::AnyOf(
    ::testing::HasSubstr("only one usage of each socket address"), ::testing::HasSubstr("10048"));
#else
const ::testing::Matcher<std::string> kAddressInUseWords =
    ::testing::HasSubstr("address already in use");
#endif

TEST(NormalizeAddrTest, Table) {
  struct {
    std::string host;
    std::int64_t port;
    std::string want;
  } cases[] = {
      {"127.0.0.1", 8080, "127.0.0.1:8080"},
      {"127.0.0.1:9000", 8080, "127.0.0.1:9000"},
      {"0.0.0.0", 5000, "0.0.0.0:5000"},
      {"::1", 5000, "[::1]:5000"},
      {"[::1]", 5000, "[::1]:5000"},
      {"[::1]:7000", 5000, "[::1]:7000"},
      {"::", 5000, "[::]:5000"},
      {"", 5000, ":5000"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeAddr(c.host, c.port), c.want) << c.host;
}

// The command runs on the thread that read its request, so the pings are answered only if the
// event loop has moved on to another thread (on Windows it never left its own). Once "entered" is
// set, the command is surely running and not merely sent.
TEST_F(LiveServerTest, ABlockedCommandDelaysNoOtherRequest) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  // Refers to the promises above, which are destroyed before TearDown runs. The test therefore
  // reads this command's answer before it ends. A promise can be set only once, so the command may
  // be called only once per test.
  hub.Register("block", {std::nullopt, [&](const Params&, const std::string&) {
                           entered.set_value();
                           released.wait();
                           return Outcome::Ok("done");
                         }});
  Start();
  auto a = Connect();
  // SendRaw returns without waiting for an answer; Post would block here until the command is
  // released.
  ASSERT_TRUE(a->SendRaw(PostRequest("/commands/block", "Bearer tok", "")));
  entered.get_future().wait();
  // While block holds its thread, other connections are served, repeatedly.
  auto b = Connect();
  for (int i = 0; i < 3; ++i) {
    auto r = b->Post("/commands/ping", "Bearer tok", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("now - pong"), std::string::npos);
  }
  release.set_value();
  auto r = a->Read();
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find(R"("output":"done")"), std::string::npos);
}

TEST_F(LiveServerTest, ShutdownClosesIdleAndBusyConnectionsAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  hub.Register("block", {std::nullopt, [&, released](const Params&, const std::string&) {
                           entered.set_value();
                           released.wait();
                           return Outcome::Ok("late");
                         }});
  Start();
  auto idle = Connect();
  auto r = idle->Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->keep_alive);
  auto busy = Connect();
  ASSERT_TRUE(busy->SendRaw(PostRequest("/commands/block", "Bearer tok", "")));
  // Without this wait, Shutdown could come before the command has started, and the busy case would
  // go untested.
  entered.get_future().wait();

  // Returns while "block" is still waiting: Shutdown closes connections but does not wait for
  // commands.
  ASSERT_TRUE(srv->Shutdown());
  EXPECT_TRUE(idle->WaitClosed());
  EXPECT_TRUE(busy->WaitClosed());
  base::Status st = serving.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsServerClosed(st.error()));
  HttpClient late;
  EXPECT_FALSE(late.Connect("127.0.0.1", port));
  // The command finishes after the server has closed; nothing breaks.
  release.set_value();
  // Also keeps "entered", which the command refers to, alive until the command has returned.
  srv->WaitConnectionsEnded();
}

TEST_F(LiveServerTest, ConnectionsPastTheCapAreRefusedAndLogged) {
  Limits limits;
  limits.max_connections = 2;
  Start(limits);
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(Connect());
    // A client's connect can succeed before the server has accepted it; an answered request proves
    // that the server counts this connection.
    auto r = held.back()->Post("/commands/ping", "Bearer tok", "");  // now surely open
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  for (int i = 0; i < 3; ++i) ExpectRefused(*Connect());
  // Logged once for the burst, not once a connection.
  EXPECT_EQ(LinesStartingWith("ERROR Connection limit reached"), 1);
  // The line is written at the first refusal, so it says refused=1; the other two are only counted
  // for a later line.
  EXPECT_THAT(rec->Lines(),
              ::testing::Contains("ERROR Connection limit reached limit=2 refused=1"));

  // A place that comes free is taken again.
  ExpectAPlaceComesFree(held);
}

// At the cap a new connection takes the place of the oldest one that has
// not yet sent a request with the right token (a wrong one proves nothing);
// those that have are kept.
TEST_F(LiveServerTest, AtTheCapTheOldestUnprovenConnectionMakesRoom) {
  Limits limits;
  limits.max_connections = 3;
  Start(limits);
  auto proven = Connect();
  ASSERT_TRUE(proven->Post("/commands/ping", "Bearer tok", ""));
  auto oldest = Connect();
  ASSERT_TRUE(testsupport::Eventually([&] { return srv->OpenConnections() == 2; }));
  auto wrong = Connect();
  ASSERT_TRUE(
      wrong->SendRaw("POST /commands/ping HTTP/1.1\r\nAuthorization: Bearer no\r\n"
                     "Content-Length: 0\r\n"));  // the head is not complete yet
  ASSERT_TRUE(testsupport::Eventually([&] { return srv->OpenConnections() == 3; }));

  auto fresh = Connect();
  auto r = fresh->Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(oldest->WaitClosed());
  EXPECT_EQ(LinesStartingWith("WARN Connection closed to make room remote=127.0.0.1:"), 1);
  r = proven->Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);

  auto next = Connect();  // the one with the wrong token goes next
  EXPECT_TRUE(wrong->WaitClosed());
  ASSERT_TRUE(next->Post("/commands/ping", "Bearer tok", ""));
  // Every open connection has proven its token: a new one is refused.
  ExpectRefused(*Connect());
}

TEST_F(LiveServerTest, APeerPastItsShareIsRefusedWhileItsOpenConnectionsServe) {
  Limits limits;
  limits.max_per_peer = 3;
  Start(limits);
  auto kept = Connect();  // the web service's keep-alive connection
  auto r = kept->Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  std::vector<std::unique_ptr<HttpClient>> idle;
  // These two send nothing and count all the same: with the kept connection they fill the share of
  // 3.
  for (int i = 0; i < 2; ++i) idle.push_back(Connect());
  for (int i = 0; i < 2; ++i) ExpectRefused(*Connect());
  // The connections already open are untouched.
  for (int i = 0; i < 2; ++i) {
    r = kept->Post("/commands/ping", "Bearer tok", "");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
  }
  // Another address is another peer.
  HttpClient other;
  ASSERT_TRUE(other.Connect("127.0.0.1", port, "127.0.0.2"));
  r = other.Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  // Logged once for the burst.
  EXPECT_EQ(LinesStartingWith("WARN Peer connection limit reached"), 1);
  // The remote is given without its port, because the limit goes by address, and open=3 leaves out
  // the refused connection itself.
  EXPECT_THAT(rec->Lines(),
              ::testing::Contains(
                  "WARN Peer connection limit reached remote=127.0.0.1 open=3 limit=3 refused=1"));
  // A connection that ends gives its place back.
  ExpectAPlaceComesFree(idle);
}

// Every command worker waits on a printer: the next long command waits its
// turn and is not lost, and ping still answers meanwhile.
TEST_F(LiveServerTest, PingAnswersWhileEveryWorkerWaits) {
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool release = false;
  // Registered without a queue, so each call holds a worker of its own for as long as it waits;
  // PrinterQueueTest shows the other case. Waiting on cv gives up the mutex, which lets the next
  // call in to be counted.
  hub.Register("slow_print", {std::nullopt, [&](const Params&, const std::string&) {
                                std::unique_lock lock(mu);
                                ++entered;
                                cv.notify_all();
                                cv.wait(lock, [&] { return release; });
                                return Outcome::Ok("printed");
                              }});
  Limits limits;
  // The 65 prints and the ping make 66 connections from one address, more than the default share
  // of 64.
  limits.max_per_peer = kCommandWorkers + 8;  // every client here is 127.0.0.1
  Start(limits);
  std::vector<std::unique_ptr<HttpClient>> prints;
  for (int i = 0; i < kCommandWorkers + 1; ++i) {
    prints.push_back(Connect());
    ASSERT_TRUE(prints.back()->SendRaw(PostRequest("/commands/slow_print", "Bearer tok", "")));
  }
  {
    std::unique_lock lock(mu);
    // One more print is sent than there are workers, so the count stops at 64 until the release.
    cv.wait(lock, [&] { return entered == kCommandWorkers; });
  }
  auto ping = Connect()->Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(entered, kCommandWorkers);  // the last one waits for a worker
    release = true;
    cv.notify_all();
  }
  // All 65 are read, so the print that found no worker must have been kept and run later. Reading
  // them also ensures that no command still uses the locals above.
  for (auto& p : prints) {
    auto r = p->Read();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_NE(r->body.find(R"("output":"printed")"), std::string::npos);
  }
}

// A "print" command whose jobs queue by the printer named in params; a job
// for printer "A" waits until the test opens the gate. Counts the jobs run
// and the most that ran at once for one printer.
class PrinterQueueTest : public LiveServerTest {
 protected:
  void SetUp() override {
    LiveServerTest::SetUp();
    hub::CommandMeta print;
    print.run = [this](const Params& p, const std::string&) {
      const std::string name = p.at("name").as_string();
      std::unique_lock lock(mu);
      ++ran[name];
      ++running[name];
      most[name] = std::max(most[name], running[name]);
      cv.notify_all();
      if (name == "A") cv.wait(lock, [&] { return open; });
      --running[name];
      return Outcome::Ok("printed " + name);
    };
    print.queue = [this](const Params& p) {
      std::lock_guard lock(mu);
      ++queued;
      return hub::JobQueue{"printer " + p.at("name").as_string(), p.at("name").as_string()};
    };
    hub.Register("print", std::move(print));
  }
  static std::string Job(const std::string& printer) {
    return PostRequest("/commands/print", "Bearer tok",
                       R"({"params":{"name":")" + printer + "\"}}");
  }
  void WaitRunning(const std::string& printer) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return running[printer] > 0; });
  }
  void OpenGate() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  int Ran(const std::string& printer) {
    std::lock_guard lock(mu);
    return ran[printer];
  }
  // Print jobs a worker has taken up and sent to their queue.
  int PrintsQueued() {
    std::lock_guard lock(mu);
    return queued;
  }
  // Requests for print the server has read (admitted and logged).
  std::size_t PrintsRead() {
    std::size_t n = 0;
    for (const auto& line : rec->Lines()) n += line.find("command=print") != std::string::npos;
    return n;
  }
  bool Logged(const std::string& line) {
    const auto lines = rec->Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  void TearDown() override {
    OpenGate();
    LiveServerTest::TearDown();
  }

  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::map<std::string, int> ran, running, most;
  int queued = 0;
};

// More jobs for a stuck printer than there are workers: they wait in its
// queue, one runs at a time, and another printer's job is answered.
TEST_F(PrinterQueueTest, AStuckPrinterHoldsOnlyItsOwnJobs) {
  Limits limits;
  limits.max_per_peer = kCommandWorkers + 8;  // every caller here is 127.0.0.1
  Start(limits);
  std::vector<std::unique_ptr<HttpClient>> stuck;
  // 70 jobs against 64 workers: if each waiting job held a worker, none would be left for printer
  // B below.
  for (int i = 0; i < kCommandWorkers + 6; ++i) {
    stuck.push_back(Connect());
    ASSERT_TRUE(stuck.back()->SendRaw(Job("A")));
  }
  WaitRunning("A");
  auto b = Connect()->Post("/commands/print", "Bearer tok", R"({"params":{"name":"B"}})");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_NE(b->body.find(R"("output":"printed B")"), std::string::npos);
  OpenGate();
  for (auto& c : stuck) {
    auto r = c->Read();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_NE(r->body.find(R"("output":"printed A")"), std::string::npos);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(ran["A"], kCommandWorkers + 6);
  // One at a time although 64 workers were free for them: the queue sets the limit, not the pool.
  EXPECT_EQ(most["A"], 1);
}

// A caller that leaves while its job waits behind a stuck printer, by a
// close or by a reset, is let go then: the connection is counted out (its
// peer's share has room again while the printer is still stuck), and when
// its turn comes the job is dropped unrun and logged.
TEST_F(PrinterQueueTest, ACallerThatLeavesWhileItsJobWaitsIsLetGoAtOnce) {
  Limits limits;
  limits.max_per_peer = 3;
  Start(limits);
  auto first = Connect();
  ASSERT_TRUE(first->SendRaw(Job("A")));
  WaitRunning("A");
  const std::string dropped = "WARN Job dropped cmd=print printer=A reason=\"the caller has gone\"";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "closed" : "reset");
    auto gone = Connect();
    ASSERT_TRUE(gone->SendRaw(Job("A")));
    ASSERT_TRUE(testsupport::Eventually([&] { return PrintsQueued() == 2 + i; }));
    if (i == 0) {
      gone.reset();
    } else {
      gone->Reset();
    }
    // Counted out while the printer is still stuck.
    EXPECT_TRUE(testsupport::Eventually([&] { return srv->OpenConnections() == 1; }));
  }
  std::vector<std::unique_ptr<HttpClient>> more;
  for (int i = 0; i < 2; ++i) {
    more.push_back(Connect());
    auto r = more.back()->Post("/commands/ping", "Bearer tok", "");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
  }
  OpenGate();
  ASSERT_TRUE(first->Read());
  // A job after them runs, so both have had their turn.
  auto last = more.back()->Post("/commands/print", "Bearer tok", R"({"params":{"name":"A"}})");
  ASSERT_TRUE(last);
  EXPECT_EQ(Ran("A"), 2);
  EXPECT_EQ(LinesStartingWith(dropped), 2);
}

// A caller that half-closes after its whole request still reads, and gets
// its answer with "Connection: close": over HTTP/1.1 after an interim 100
// when its job had to wait (the answer a caller that closed would reset),
// otherwise at once or after one; over HTTP/1.0, which has no interim
// answers, without one.
TEST_F(PrinterQueueTest, AHalfClosedCallerIsAnswered) {
  Start();
  auto first = Connect();
  ASSERT_TRUE(first->SendRaw(Job("A")));
  WaitRunning("A");
  const auto request = [](const std::string& printer, bool http10) {
    std::string r = Job(printer);
    if (http10) r.replace(r.find("HTTP/1.1"), 8, "HTTP/1.0");
    return r;
  };
  // The answer, after an interim 100 when the job waited long enough for
  // the half-close to be seen before it started.
  const auto expect_answer = [](HttpClient& c, const std::string& printer) {
    auto r = c.Read();
    if (r && r->status == 100) r = c.Read();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find(R"("output":"printed )" + printer + "\""), std::string::npos);
    EXPECT_FALSE(r->keep_alive);
    EXPECT_TRUE(c.WaitClosed());
  };
  std::vector<std::unique_ptr<HttpClient>> waiting;
  for (bool http10 : {false, true}) {
    SCOPED_TRACE(http10 ? "HTTP/1.0" : "HTTP/1.1");
    auto now = Connect();  // printer B is free: the job runs at once
    ASSERT_TRUE(now->SendRaw(request("B", http10)));
    ASSERT_TRUE(now->ShutdownSending());
    expect_answer(*now, "B");

    waiting.push_back(Connect());
    ASSERT_TRUE(waiting.back()->SendRaw(request("A", http10)));
    ASSERT_TRUE(waiting.back()->ShutdownSending());
    if (!http10) {
      auto interim = waiting.back()->Read();
      ASSERT_TRUE(interim) << interim.error().text();
      EXPECT_EQ(interim->status, 100);
    }
  }
  ASSERT_TRUE(testsupport::Eventually([&] { return PrintsQueued() == 5; }));
  OpenGate();
  ASSERT_TRUE(first->Read());
  for (auto& c : waiting) expect_answer(*c, "A");
  EXPECT_EQ(Ran("A"), 3);
  EXPECT_EQ(LinesStartingWith("WARN Job dropped"), 0);
}

// Drain: the idle connection and the waiting job's go at once, unanswered;
// the running job finishes and is answered, with the connection closed.
TEST_F(PrinterQueueTest, DrainAnswersStartedJobsAndDropsWaitingOnes) {
  Start();
  auto idle = Connect();
  ASSERT_TRUE(idle->Post("/commands/ping", "Bearer tok", ""));
  auto running = Connect();
  ASSERT_TRUE(running->SendRaw(Job("A")));
  WaitRunning("A");
  auto waiting = Connect();
  ASSERT_TRUE(waiting->SendRaw(Job("A")));
  ASSERT_TRUE(testsupport::Eventually([&] { return PrintsRead() == 2; }));

  // On a thread of its own, because Drain blocks until the running job ends, and that job ends
  // only when this test opens the gate. The grace of a minute is there so that it does not run out
  // first.
  auto drained =
      std::async(std::launch::async, [&] { return srv->Drain(std::chrono::minutes(1)); });
  EXPECT_TRUE(idle->WaitClosed());
  EXPECT_TRUE(waiting->WaitClosed());
  // Checked without polling, so the server has to log the drop before it closes the waiting job's
  // connection.
  EXPECT_TRUE(Logged("WARN Job dropped cmd=print printer=A reason=\"shutting down\""));
  OpenGate();
  auto r = running->Read();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_NE(r->body.find(R"("output":"printed A")"), std::string::npos);
  EXPECT_FALSE(r->keep_alive);
  ASSERT_TRUE(drained.get());
  base::Status st = serving.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsServerClosed(st.error()));
  EXPECT_EQ(Ran("A"), 1);
}

TEST_F(PrinterQueueTest, DrainCutsShortAJobPastItsGrace) {
  Start();
  auto running = Connect();
  ASSERT_TRUE(running->SendRaw(Job("A")));
  WaitRunning("A");
  // The gate stays shut, so the job cannot finish within the grace. Drain has to return all the
  // same, while the command is still running.
  ASSERT_TRUE(srv->Drain(std::chrono::milliseconds(1)));
  EXPECT_TRUE(running->WaitClosed());
  EXPECT_TRUE(Logged("WARN Job cut short cmd=print printer=A"));
}

TEST_F(LiveServerTest, ShutdownBeforeListenKeepsItFromListening) {
  srv = Server::New(hub, store);
  ASSERT_TRUE(srv->Shutdown());
  // Called on the test's own thread: if the earlier Shutdown were forgotten, this would listen and
  // not return.
  base::Status st = srv->ListenAndServe("127.0.0.1:0");
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsServerClosed(st.error()));
}

TEST_F(LiveServerTest, ListenFailuresAreReported) {
  Start();
  using ::testing::HasSubstr;
  struct {
    std::string addr;
    ::testing::Matcher<std::string> want;  // of the text in lower case
    bool in_use = false;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(port), kAddressInUseWords, true},
      {"127.0.0.1:70000", HasSubstr("invalid port")},
      {"127.0.0.1", HasSubstr("missing port")},
      {"::1", HasSubstr("too many colons")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    auto other = Server::New(hub, store);
    base::Status st = other->ListenAndServe(c.addr);
    ASSERT_FALSE(st);
    EXPECT_FALSE(IsServerClosed(st.error()));
    EXPECT_EQ(IsAddressInUse(st.error()), c.in_use);
    EXPECT_THAT(st.error().text(), HasSubstr("listen tcp " + c.addr + ": "));
    std::string lower = st.error().text();
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_THAT(lower, c.want);
    // The operator's words name the address once and keep why.
    const std::string said = ListenFailureText(c.addr, st.error());
    if (c.in_use) {
      EXPECT_EQ(said, AddressInUseText(c.addr));
    } else {
      EXPECT_THAT(said, ::testing::StartsWith("Cannot listen on " + c.addr + ": "));
      EXPECT_THAT(said, ::testing::Not(HasSubstr("listen tcp")));
    }
  }
}

}  // namespace
}  // namespace server
