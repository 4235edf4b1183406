// Print jobs end to end on the real `hub` binary: a printer that stops
// reading holds only its own jobs, a shutdown signal lets started jobs
// finish whole, and a large request is not held many times over.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "support/eventually.h"
#include "support/fake_printer.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using testsupport::CommandAnswer;
using testsupport::FakePrinter;

const std::string kLarge(8 << 20, 'x');  // a raster receipt: more than socket buffers hold

class Jobs : public ::testing::Test {
 protected:
  // Starts the hub with socket printers "stuck" and "other" behind the
  // two fake printers.
  void Start() {
    const auto entry = [](const char* name, const FakePrinter& p) {
      return "\"" + std::string(name) + R"(":{"ip":"127.0.0.1","port":)" +
             std::to_string(p.port()) + "}";
    };
    hub = testsupport::StartHeadlessHub(HUB_BINARY, home.path(),
                                        R"("socket_printers":{)" + entry("stuck", stuck) + "," +
                                            entry("other", other) + "}",
                                        {}, &port);
    ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  }
  // Prints bytes on printer in the background.
  std::future<base::Result<CommandAnswer>> PrintLater(const std::string& printer,
                                                      const std::string& bytes) {
    return std::async(std::launch::async, [this, printer, content = base::base64::Encode(bytes)] {
      return testsupport::CallCommand(port, "tok", "escpos",
                                      {{"printer", printer}, {"content", content}});
    });
  }
  // Starts the hub with "stuck" not reading, and a large receipt that
  // holds its turn there (until Resume, or its 30 s write deadline).
  std::future<base::Result<CommandAnswer>> StartWithAStuckJob() {
    stuck.Pause();
    Start();
    auto large = PrintLater("stuck", kLarge);
    EXPECT_TRUE(stuck.WaitAccepted(1));
    return large;
  }
  bool Logged(const std::string& text) {
    return testsupport::Eventually([&] { return hub->Stderr().find(text) != std::string::npos; });
  }

  testsupport::TempDir home;
  FakePrinter stuck, other;
  std::uint16_t port = 0;
  std::unique_ptr<testsupport::HubProcess> hub;
};

// Jobs as their sizes, each with its first byte: what a failure can print.
std::vector<std::string> Sizes(const std::vector<std::string>& jobs) {
  std::vector<std::string> out;
  for (const auto& j : jobs) out.push_back(std::to_string(j.size()) + " bytes " + j.substr(0, 1));
  return out;
}

// A printer that stops reading: another printer's receipt is answered at
// once, the stuck job fails by its write deadline (30 s) and frees the
// printer's queue, and the job behind it then prints.
TEST_F(Jobs, AStuckPrinterDelaysNoOtherPrinterAndItsJobFailsByItsDeadline) {
  auto large = StartWithAStuckJob();
  auto waiting = PrintLater("stuck", "second\n");
  auto a = testsupport::CallCommand(
      port, "tok", "escpos", {{"printer", "other"}, {"content", base::base64::Encode("hi")}});
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->output, base::json::Value("Sent"));
  EXPECT_EQ(other.JobsBeforeMarker(), std::vector<std::string>{"hi"});
  EXPECT_EQ(large.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  auto failed = large.get();
  ASSERT_TRUE(failed) << failed.error().text();
  EXPECT_EQ(failed->error, "write tcp " + stuck.address() + ": i/o timeout");
  ASSERT_TRUE(stuck.WaitAccepted(2));  // the next job's turn has come
  stuck.Resume();
  auto second = waiting.get();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->output, base::json::Value("Sent"));
  const auto jobs = stuck.JobsBeforeMarker();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_LT(jobs[0].size(), kLarge.size());  // cut off where the printer stopped
  EXPECT_EQ(jobs[1], "second\n");
}

// SIGTERM while two large receipts are on their way: both arrive whole and
// are answered, the job waiting behind one of them is dropped unprinted,
// and the hub ends with status 0.
TEST_F(Jobs, ShutdownLetsStartedJobsFinishWhole) {
  stuck.Pause();
  other.Pause();
  Start();
  auto first = PrintLater("stuck", kLarge);
  auto second = PrintLater("other", kLarge);
  ASSERT_TRUE(stuck.WaitAccepted(1));
  ASSERT_TRUE(other.WaitAccepted(1));
  auto queued = PrintLater("stuck", "never\n");
  ASSERT_TRUE(testsupport::Eventually([&] {
    const std::string log = hub->Stderr();
    std::size_t n = 0;
    for (auto at = log.find("command=escpos"); at != std::string::npos;
         at = log.find("command=escpos", at + 1))
      ++n;
    return n == 3;
  }));
  hub->Signal(SIGTERM);
  // The waiting job's caller is let go unanswered before anything resumes.
  EXPECT_FALSE(queued.get());
  EXPECT_TRUE(Logged("Job dropped cmd=escpos printer=stuck reason=\"shutting down\""));
  stuck.Resume();
  other.Resume();
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(a->output, base::json::Value("Sent"));
  EXPECT_EQ(b->output, base::json::Value("Sent"));
  EXPECT_EQ(hub->Wait(), 0);
  EXPECT_EQ(Sizes(stuck.WaitJobs(1)), Sizes({kLarge}));
  EXPECT_EQ(Sizes(other.WaitJobs(1)), Sizes({kLarge}));
}

// How often text occurs in log.
std::size_t Count(const std::string& log, const std::string& text) {
  std::size_t n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

std::string Receipt(const std::string& printer, const std::string& bytes,
                    const std::string& version = "HTTP/1.1") {
  std::string r = testsupport::PostRequest("/commands/escpos", "Bearer tok",
                                           R"({"params":{"printer":")" + printer +
                                               R"(","content":")" + base::base64::Encode(bytes) +
                                               "\"}}");
  r.replace(r.find("HTTP/1.1"), 8, version);
  return r;
}

// Sixty callers of a stuck printer give up while their receipts wait, half
// by closing, half by a reset: each is let go at once, no longer counted
// against its address's 64 connections, so that the same address is served
// on 63 more while the printer is still stuck; each receipt is dropped
// then, logged while the printer is still stuck, and none prints.
TEST_F(Jobs, CallersThatLeaveWhileTheirJobsWaitAreLetGoAtOnce) {
  auto large = StartWithAStuckJob();
  std::vector<std::unique_ptr<testsupport::HttpClient>> gone;
  for (int i = 0; i < 60; ++i) {
    gone.push_back(std::make_unique<testsupport::HttpClient>());
    ASSERT_TRUE(gone.back()->Connect("127.0.0.1", port));
    ASSERT_TRUE(gone.back()->SendRaw(Receipt("stuck", "gave up\n")));
  }
  ASSERT_TRUE(
      testsupport::Eventually([&] { return Count(hub->Stderr(), "command=escpos") == 61; }));
  for (std::size_t i = 0; i < gone.size(); ++i) {
    if (i % 2 == 1) gone[i]->Reset();
  }
  gone.clear();
  // Until the hub has seen them all go, a ping past the 64 is refused
  // (503) and tried again.
  std::vector<std::unique_ptr<testsupport::HttpClient>> more;
  EXPECT_TRUE(testsupport::Eventually([&] {
    auto c = std::make_unique<testsupport::HttpClient>();
    if (!c->Connect("127.0.0.1", port)) return false;
    auto r = c->Post("/commands/ping", "Bearer tok", "");
    if (r && r->status == 200) more.push_back(std::move(c));
    return more.size() == 63;
  }));
  const std::string dropped = "Job dropped cmd=escpos printer=stuck reason=\"the caller has gone\"";
  EXPECT_TRUE(testsupport::Eventually([&] { return Count(hub->Stderr(), dropped) == 60; }));
  stuck.Resume();
  auto a = large.get();
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->output, base::json::Value("Sent"));
  EXPECT_EQ(Sizes(stuck.JobsBeforeMarker()), Sizes({kLarge}));
  EXPECT_EQ(Count(hub->Stderr(), dropped), 60u);  // dropped once each
}

// Behind a stuck printer, a caller that half-closes after its request
// (as `nc -N` does) takes the interim 100 and gets its answer with
// "Connection: close"; an HTTP/1.0 one gets its answer as well; one that
// closed is dropped, and its receipt never prints.
TEST_F(Jobs, AHalfClosedCallerIsAnsweredAndOneThatClosedIsNot) {
  auto large = StartWithAStuckJob();
  testsupport::HttpClient half, half10, closed;
  for (auto* c : {&half, &half10, &closed}) ASSERT_TRUE(c->Connect("127.0.0.1", port));
  ASSERT_TRUE(half.SendRaw(Receipt("stuck", "half\n")));
  ASSERT_TRUE(half.ShutdownSending());
  auto interim = half.Read();
  ASSERT_TRUE(interim) << interim.error().text();
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(half10.SendRaw(Receipt("stuck", "half10\n", "HTTP/1.0")));
  ASSERT_TRUE(half10.ShutdownSending());
  ASSERT_TRUE(closed.SendRaw(Receipt("stuck", "closed\n")));
  ASSERT_TRUE(testsupport::Eventually([&] { return Count(hub->Stderr(), "command=escpos") == 4; }));
  closed.Reset();
  stuck.Resume();
  ASSERT_TRUE(large.get());
  for (auto* c : {&half, &half10}) {
    auto r = c->Read();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find(R"("output":"Sent")"), std::string::npos) << r->body;
    EXPECT_FALSE(r->keep_alive);
    EXPECT_TRUE(c->WaitClosed());
  }
  const auto jobs = stuck.JobsBeforeMarker();
  ASSERT_EQ(jobs.size(), 3u);
  // The two callers' jobs reach the printer's queue from two workers, in
  // either order.
  EXPECT_THAT(std::vector<std::string>(jobs.begin() + 1, jobs.end()),
              ::testing::UnorderedElementsAre("half\n", "half10\n"));
  EXPECT_TRUE(Logged("Job dropped cmd=escpos printer=stuck reason=\"the caller has gone\""));
  EXPECT_EQ(Count(hub->Stderr(), "Job dropped"), 1u);
}

// A device path that is a pipe whose reader goes away mid-job: the job
// fails, and the hub lives on.
TEST_F(Jobs, ADevicePipeWhoseReaderGoesCostsOneJob) {
  const auto fifo = home / "lp0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testsupport::WriteTestSettings(home.path(), R"("socket_printers":{"pipe":{"dev":")" +
                                                  fifo.string() + R"("}})");
  hub = testsupport::StartHeadless(HUB_BINARY, {{testsupport::kHomeVariable, home.path().string()}},
                                   home / "stderr.log", &port);
  ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  // The reader is there before the job opens the pipe; it takes a little
  // of the job, then goes.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::thread reader([fd] {
    pollfd p{.fd = fd, .events = POLLIN};
    char some[4096];
    while (::poll(&p, 1, -1) > 0 && ::read(fd, some, sizeof some) <= 0) {
    }
    ::close(fd);
  });
  auto a = PrintLater("pipe", kLarge).get();
  reader.join();
  ASSERT_TRUE(a) << a.error().text() << "\n" << hub->Stderr();
  EXPECT_THAT(a->error, HasSubstr("Broken pipe"));
  EXPECT_TRUE(testsupport::CallCommand(port, "tok", "ping", {}));
}

// The hub's peak resident memory (VmHWM), in bytes.
std::size_t PeakResident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A 64 MiB body: held as sent and once more (its payload, or its echo in
// the answer), not six times.
TEST_F(Jobs, ALargeBodyIsNotHeldManyTimesOver) {
  Start();
  ASSERT_TRUE(testsupport::CallCommand(port, "tok", "ping", {}));
  const std::size_t before = PeakResident(hub->pid());
  ASSERT_GT(before, 0u);
  const std::string payload((64 << 20) - 1024, 'A');  // the body just under its limit
  auto a = testsupport::CallCommand(port, "tok", "ping", {}, payload);
  ASSERT_TRUE(a) << a.error().text();
  const std::size_t growth = PeakResident(hub->pid()) - before;
  EXPECT_LE(growth, payload.size() * 5 / 2) << "peak grew by " << growth << " bytes";
}

}  // namespace
