// Printer status and job outcomes end to end: the real `hub` binary, driven
// over HTTP, asking a private CUPS server, fake receipt printers on
// loopback that answer (or not) the real-time status request, and a private
// Samba share.
//
// The servers are started once for the whole program. Samba's port is fixed:
// ctest runs this program in a network namespace of its own
// (tests/netns_run.sh). Run by a user other than root, the SMB test skips
// and says why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.h"
#include "base/json.h"
#include "base/process.h"
#include "support/cups_server.h"
#include "support/eventually.h"
#include "support/fake_printer.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/print_servers.h"
#include "support/smb_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using base::json::Array;
using base::json::Object;
using base::json::Value;
using ::testing::Each;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testsupport::FreePort;
using testsupport::HubProcess;
using testsupport::TempDir;

constexpr const char* kSmbUser = testsupport::SmbServer::kUser;
constexpr const char* kSmbPassword = testsupport::SmbServer::kPassword;
constexpr std::uint8_t kIdle = testsupport::StatusPrinter::kIdle;
const std::string kAllRequests("\x10\x04\x01\x10\x04\x02\x10\x04\x03\x10\x04\x04", 12);

// cupsd and smbd for the whole program.
using Servers = testsupport::PrintServers;

const auto* const kServers = ::testing::AddGlobalTestEnvironment(new Servers);

using Answer = testsupport::CommandAnswer;

// A loopback port on which nothing listens.
std::uint16_t ClosedPort() {
  sockaddr_in a;
  const int fd = testsupport::ListenLoopback(1, &a, "closed port");
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string SocketEntry(const std::string& name, std::uint16_t port) {
  return "\"" + name + R"(":{"ip":"127.0.0.1","port":)" + std::to_string(port) + "}";
}

class Status : public ::testing::Test {
 protected:
  void Start(const std::string& printers_json) {
    hub = testsupport::StartHeadlessHub(HUB_BINARY, home.path(), printers_json,
                                        {{"CUPS_SERVER", Servers::cups->socket()}}, &port);
    ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  }

  Answer Call(const std::string& command, const Object& params, const std::string& payload = "") {
    auto a = testsupport::CallCommand(port, "tok", command, params, payload);
    if (!a) ADD_FAILURE() << a.error().text();
    return a.value_or(Answer{});
  }
  // printer_status of name: its answer as compact JSON, "" on an error.
  std::string StatusOf(const std::string& name) {
    Answer a = Call("printer_status", {{"name", name}});
    EXPECT_EQ(a.error, "") << name;
    return base::json::Encode(a.output);
  }

  void AddQueue(const std::string& name, const std::string& uri) {
    auto added = Servers::cups->AddQueue(name, uri);
    ASSERT_TRUE(added) << added.error().text();
  }

  TempDir home;
  std::uint16_t port = 0;
  std::unique_ptr<HubProcess> hub;
};

// --- spooler queues --------------------------------------------------------

TEST_F(Status, CupsQueueReadyThenStoppedWhenDisabled) {
  testsupport::FakePrinter printer;
  AddQueue("status1", "socket://127.0.0.1:" + std::to_string(printer.port()));
  Start(R"("active_printers":{"Front":{"type":"a4","device":"status1"}})");
  EXPECT_EQ(StatusOf("Front"),
            R"({"accepting":true,"jobs":0,"name":"Front","reasons":[],"route":"spooler",)"
            R"("state":"ready"})");
  auto disabled = Servers::cups->Tool("cupsdisable", {"status1"});
  ASSERT_TRUE(disabled) << disabled.error().text();
  EXPECT_EQ(StatusOf("Front"),
            R"({"accepting":true,"detail":"paused","jobs":0,"name":"Front","reasons":["paused"],)"
            R"("route":"spooler","state":"stopped"})");
  ASSERT_TRUE(Servers::cups->Tool("lpadmin", {"-p", "status1", "-E"}));  // enabled again

  const std::string unknown = StatusOf("no-such-queue");
  EXPECT_THAT(unknown, HasSubstr(R"("route":"spooler","state":"unknown")"));
  EXPECT_THAT(unknown, HasSubstr(R"("detail":")"));
  // The device was reached at each look, and asking printed nothing.
  const auto asked = printer.JobsBeforeMarker();
  EXPECT_THAT(asked, SizeIs(2u));
  EXPECT_THAT(asked, Each(IsEmpty()));
}

// A queue whose device is a network address the hub reaches itself: one
// that does not answer is offline, whatever the spooler thinks of it.
TEST_F(Status, CupsQueueToADeadDeviceIsOffline) {
  const std::string port = std::to_string(ClosedPort());
  AddQueue("deadsock", "socket://127.0.0.1:" + port);
  AddQueue("deadipp", "ipp://127.0.0.1:" + port + "/ipp/print");
  // A device the hub never reaches (parallel: is a backend that an
  // unprivileged cupsd can run, as usb: is not).
  AddQueue("localq", "parallel:/dev/lp9");
  Start(R"("active_printers":{"Front":{"type":"receipt","device":"deadsock"}})");
  EXPECT_EQ(StatusOf("Front"),
            R"({"accepting":true,"detail":"device socket://127.0.0.1:)" + port +
                ": dial tcp 127.0.0.1:" + port +
                R"(: Connection refused","jobs":0,"name":"Front","reasons":["offline"],)"
                R"("route":"spooler","state":"offline"})");
  EXPECT_THAT(StatusOf("deadipp"),
              HasSubstr(R"("detail":"device ipp://127.0.0.1:)" + port +
                        "/ipp/print: dial tcp 127.0.0.1:" + port + ": Connection refused"));
  EXPECT_THAT(StatusOf("deadipp"), HasSubstr(R"("reasons":["offline"],"route":"spooler",)"
                                             R"("state":"offline")"));
  EXPECT_THAT(StatusOf("localq"), HasSubstr(R"("route":"spooler","state":"ready")"));

  // With a job on it the spooler has its own words too, and keeps trying.
  Answer queued = Call("escpos", {{"printer", "deadsock"}, {"content", "G0A="}});
  ASSERT_EQ(queued.output, Value("Sent")) << queued.error;
  std::string seen;
  EXPECT_TRUE(testsupport::Eventually([&] {
    seen = StatusOf("Front");
    return seen.find("The printer may not exist") != std::string::npos;
  }));
  EXPECT_THAT(seen, HasSubstr(R"("detail":"The printer may not exist or is unavailable at this )"
                              R"(time.; device socket://127.0.0.1:)" +
                              port));
  EXPECT_THAT(seen, HasSubstr(R"("jobs":1,)"));
  EXPECT_THAT(seen, HasSubstr(R"("state":"offline")"));
}

// --- label printers --------------------------------------------------------

// A label goes to brother_ql, and without it to the queue named like the
// model: the status says that road, never the printer's own name's queue.
TEST_F(Status, LabelPrinterWithoutBrotherQLReportsTheFallbackQueue) {
  fs::create_directories(home / "bin");  // a PATH without brother_ql
  hub = testsupport::StartHeadlessHub(
      HUB_BINARY, home.path(),
      R"("active_printers":{"Labels":{"type":"label","model":"B|QL-800"}})",
      {{"CUPS_SERVER", Servers::cups->socket()},
       {"PATH", (home / "bin").string() + ":/usr/bin:/bin"}},
      &port);
  ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  EXPECT_EQ(
      StatusOf("Labels"),
      R"({"detail":"brother_ql: not found on PATH; fallback queue \"QL-800\": The printer or )"
      R"(class does not exist.","name":"Labels","reasons":[],"route":"label","state":"unknown"})");
  testsupport::FakePrinter printer;
  AddQueue("QL-800", "socket://127.0.0.1:" + std::to_string(printer.port()));
  EXPECT_THAT(StatusOf("Labels"), HasSubstr(R"("route":"label","state":"ready")"));
  EXPECT_THAT(hub->Stderr(), HasSubstr("WARN Label tool not found tool=brother_ql path="));
}

// --- socket printers -------------------------------------------------------

TEST_F(Status, SocketPrintersReportEachStatusBitAndSeeOnlyTheRequests) {
  struct Row {
    const char* name;
    std::array<std::uint8_t, 4> answers;
    bool silent;
    const char* want;  // state and reasons
  };
  const Row rows[] = {
      {"idle",
       {kIdle, kIdle, kIdle, kIdle},
       false,
       R"("reasons":[],"route":"socket","state":"ready")"},
      {"offline",
       {kIdle | 0x08, kIdle, kIdle, kIdle},
       false,
       R"("reasons":["offline"],"route":"socket","state":"offline")"},
      {"cover",
       {kIdle | 0x08, kIdle | 0x04, kIdle, kIdle},
       false,
       R"("reasons":["offline","door-open"],"route":"socket","state":"stopped")"},
      {"paperend",
       {kIdle | 0x08, kIdle | 0x20, kIdle, kIdle | 0x60},
       false,
       R"("reasons":["offline","media-empty"],"route":"socket","state":"stopped")"},
      {"nearend",
       {kIdle, kIdle, kIdle, kIdle | 0x0C},
       false,
       R"("reasons":["media-low"],"route":"socket","state":"ready")"},
      {"silent", {}, true, R"("reasons":["no-status"],"route":"socket","state":"ready")"},
  };
  std::vector<std::unique_ptr<testsupport::StatusPrinter>> fakes;
  std::string entries;
  for (const Row& row : rows) {
    fakes.push_back(std::make_unique<testsupport::StatusPrinter>(row.answers, row.silent));
    entries += (entries.empty() ? "" : ",") + SocketEntry(row.name, fakes.back()->port());
  }
  const std::uint16_t closed = ClosedPort();
  Start(R"("socket_printers":{)" + entries + "," + SocketEntry("gone", closed) +
        R"(},"active_printers":{"Bar":{"type":"receipt","device":"cover"}},)"
        R"("printer_aliases":{"POS":"Bar"})");
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(StatusOf(rows[i].name),
              std::string(R"({"name":")") + rows[i].name + R"(",)" + rows[i].want + "}");
    const auto received = fakes[i]->Received(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], rows[i].silent ? kAllRequests.substr(0, 3) : kAllRequests);
  }
  // An alias of an active receipt printer whose device is a socket printer.
  EXPECT_EQ(
      StatusOf("POS"),
      R"({"name":"POS","reasons":["offline","door-open"],"route":"socket","state":"stopped"})");
  const std::string gone = StatusOf("gone");
  EXPECT_THAT(gone, HasSubstr(R"("detail":"dial tcp 127.0.0.1:)" + std::to_string(closed) + ": "));
  EXPECT_THAT(gone, HasSubstr(R"("reasons":["offline"],"route":"socket","state":"offline")"));
}

// --- SMB -------------------------------------------------------------------

std::string SmbEntry(const std::string& name, const std::string& password) {
  return "\"" + name + R"(":{"server":"127.0.0.1","share":"POS","user":")" + kSmbUser +
         R"(","password":")" + password + "\"}";
}

TEST_F(Status, SmbShareReadyAndWrongPasswordGivesTheAuthError) {
  if (!Servers::smb->unavailable().empty()) GTEST_SKIP() << Servers::smb->unavailable();
  Start(R"("smb_printers":{)" + SmbEntry("kitchen", kSmbPassword) + "," +
        SmbEntry("badpw", "wrong") + "}");
  EXPECT_EQ(StatusOf("kitchen"),
            R"({"name":"kitchen","reasons":[],"route":"smb","state":"ready"})");
  const std::string bad = StatusOf("badpw");
  EXPECT_THAT(bad, HasSubstr(R"("detail":"SMB auth failed: )"));
  EXPECT_THAT(bad, HasSubstr(R"("reasons":["other"],"route":"smb","state":"offline")"));
  EXPECT_THAT(bad, Not(HasSubstr(kSmbPassword)));
  EXPECT_TRUE(fs::is_empty(Servers::smb->share()));  // no file written
  EXPECT_THAT(hub->Stderr(), Not(HasSubstr(kSmbPassword)));
}

}  // namespace

// --- waiting for the outcome -----------------------------------------------

namespace {

const std::string kReceipt = std::string("\x1b@Total 9.90\n\x1dV\x00", 17);

class Outcome : public Status {
 protected:
  Answer Escpos(const std::string& printer, int wait) {
    return Call("escpos", {{"printer", printer},
                           {"content", base::base64::Encode(kReceipt)},
                           {"wait", wait}});
  }
};

TEST_F(Outcome, SpoolerJobThatPrintsIsSent) {
  testsupport::FakePrinter printer;
  AddQueue("waitok", "socket://127.0.0.1:" + std::to_string(printer.port()));
  Start(R"("active_printers":{"Till":{"type":"receipt","device":"waitok"}})");
  Answer a = Call("print", {{"name", "Till"}, {"wait", 60}}, base::base64::Encode(kReceipt));
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.output, Value("Sent"));
  // "Sent" came after the job was completed, so the bytes are there.
  EXPECT_EQ(printer.JobsBeforeMarker(), std::vector<std::string>{kReceipt});
}

// An A4 document goes through CUPS, which names its job: a wait follows it
// there, and the job is recorded printed once CUPS completed it.
TEST_F(Outcome, AnA4DocumentIsFollowedThroughItsSpooler) {
  testsupport::FakePrinter printer;
  AddQueue("waita4", "socket://127.0.0.1:" + std::to_string(printer.port()));
  Start(R"("active_printers":{"Office":{"type":"a4","device":"waita4"}})");
  const std::string pdf = "%PDF-1.4\n% a document\n%%EOF\n";
  auto a = testsupport::CallCommand(port, "tok", "print", {{"name", "Office"}, {"wait", 60}},
                                    base::base64::Encode(pdf));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->error, "");
  EXPECT_EQ(a->output, Value("Sent"));
  ASSERT_TRUE(a->job);
  EXPECT_EQ(a->job->as_object().at("state"), Value("printed"));
  EXPECT_EQ(printer.JobsBeforeMarker(), std::vector<std::string>{pdf});
}

// A backend that cannot reach its printer gives up after a second
// (contimeout); what then happens to the job is the queue's error policy.
TEST_F(Outcome, SpoolerJobToAFailingBackendAnswersItsIdAndState) {
  const std::string closed = "socket://127.0.0.1:" + std::to_string(ClosedPort()) +
                             "/?contimeout=1";
  AddQueue("waitabort", closed);
  ASSERT_TRUE(Servers::cups->Admin({"-p", "waitabort", "-o", "printer-error-policy=abort-job"}));
  AddQueue("waitstop", closed);
  ASSERT_TRUE(Servers::cups->Admin({"-p", "waitstop", "-o", "printer-error-policy=stop-printer"}));
  AddQueue("waitretry", closed);
  ASSERT_TRUE(Servers::cups->Admin({"-p", "waitretry", "-o", "printer-error-policy=retry-job"}));
  Start("");
  Answer a = Escpos("waitabort", 60);
  EXPECT_THAT(a.error, MatchesRegex("print job [0-9]+ aborted: .+"));
  EXPECT_EQ(a.output, Value(""));
  a = Escpos("waitstop", 60);
  EXPECT_THAT(a.error, MatchesRegex("print job [0-9]+ not printed: printer (stopped|offline): .*"));
  EXPECT_EQ(a.output, Value(""));
  // The queue keeps the job for a later try; when the time is up the hub
  // looks at the device itself.
  a = Escpos("waitretry", 3);
  EXPECT_THAT(a.error, MatchesRegex("print job [0-9]+ not printed after 3 s: printer offline: .+"));
  EXPECT_THAT(a.error, HasSubstr("device " + closed + ": dial tcp 127.0.0.1:"));
  EXPECT_THAT(a.error, EndsWith(": Connection refused"));
  EXPECT_EQ(a.output, Value(""));
}

// A wait that runs out leaves the job in its queue: the answer is the
// error, the record stays sent with it, a retry with the job's key prints
// nothing and answers the same, and cancel_job takes it off the queue.
TEST_F(Outcome, AJobLeftQueuedIsAnsweredOnceAndCanBeCancelled) {
  const std::string closed = "socket://127.0.0.1:" + std::to_string(ClosedPort()) +
                             "/?contimeout=1";
  AddQueue("waitcancel", closed);
  ASSERT_TRUE(Servers::cups->Admin({"-p", "waitcancel", "-o", "printer-error-policy=retry-job"}));
  Start("");
  const Object params{{"printer", "waitcancel"},
                      {"content", base::base64::Encode(kReceipt)},
                      {"wait", 2},
                      {"job_key", "sale-77"}};
  auto first = testsupport::CallCommand(port, "tok", "escpos", params);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_THAT(first->error,
              MatchesRegex("print job [0-9]+ not printed after 2 s: printer offline: .+"));
  ASSERT_TRUE(first->job);
  EXPECT_EQ(first->job->as_object().at("state"), Value("sent"));
  const Value id = first->job->as_object().at("id");

  auto again = testsupport::CallCommand(port, "tok", "escpos", params);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->error, first->error);
  EXPECT_EQ(again->job, first->job);

  Answer status = Call("job_status", {{"id", id}});
  const auto& rec = status.output.as_object();
  EXPECT_EQ(rec.at("state"), Value("sent"));
  EXPECT_EQ(rec.at("road"), Value("spooler"));
  EXPECT_EQ(rec.at("destination"), Value("waitcancel"));
  EXPECT_TRUE(rec.contains("spooler_job_id"));
  EXPECT_EQ(rec.at("reason"), Value(first->error));

  Answer cancelled = Call("cancel_job", {{"id", id}});
  EXPECT_EQ(cancelled.error, "");
  EXPECT_EQ(cancelled.output, Value(true));
  EXPECT_EQ(Call("job_status", {{"id", id}}).output.as_object().at("state"), Value("failed"));
  Answer twice = Call("cancel_job", {{"id", id}});
  EXPECT_EQ(twice.error,
            "job " + base::json::Encode(id) + " cannot be cancelled: it did not print: cancelled");
}

TEST_F(Outcome, SocketPrinterIsAskedOnceAfterTheJob) {
  testsupport::StatusPrinter ok;
  testsupport::StatusPrinter empty({kIdle | 0x08, kIdle | 0x20, kIdle, kIdle | 0x60});
  Start(R"("socket_printers":{)" + SocketEntry("ok", ok.port()) + "," +
        SocketEntry("empty", empty.port()) + "}");
  Answer a = Escpos("ok", 5);
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.output, Value("Sent"));
  a = Escpos("empty", 5);
  EXPECT_EQ(a.error, "printer reports media-empty, offline");
  EXPECT_EQ(a.output, Value(""));
  EXPECT_EQ(ok.Received(1), std::vector<std::string>{kReceipt + kAllRequests});
  EXPECT_EQ(empty.Received(1), std::vector<std::string>{kReceipt + kAllRequests});
}

}  // namespace
