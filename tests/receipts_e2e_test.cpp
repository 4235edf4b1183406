// Receipt printing end to end: the real `hub` binary, driven over HTTP,
// printing to a fake receipt printer on loopback, through a private CUPS
// server with a raw queue, and onto a private Samba share.
//
// The servers are started once for the whole program. Samba's port is fixed:
// ctest runs this program in a network namespace of its own
// (tests/netns_run.sh) where it has port 445 to itself. smbd needs root (the
// port, and a system account for its user): run by another user, the SMB
// tests skip and say so.
#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "base/process.h"
#include "support/cups_server.h"
#include "support/fake_printer.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/print_servers.h"
#include "support/smb_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::FreePort;
using testsupport::HttpClient;
using testsupport::HubProcess;
using testsupport::TempDir;
using namespace std::string_literals;

constexpr const char* kSmbUser = testsupport::SmbServer::kUser;
// The tests also search the hub's log and errors for this text, so it must be one that no ordinary
// message contains.
constexpr const char* kSmbPassword = testsupport::SmbServer::kPassword;

// cupsd and smbd for the whole program; this program's own calls to CUPS
// (the queues' job lists) go to that cupsd.
class Servers : public testsupport::PrintServers {
 public:
  // The base class has to start the servers first, because the socket path is read from the
  // running cupsd. A fatal failure inside the base SetUp only returns from that function, so it is
  // checked here before cups is dereferenced. The hub does not depend on this variable: Start
  // passes it the same socket explicitly.
  void SetUp() override {
    PrintServers::SetUp();
    if (!::testing::Test::HasFatalFailure()) ::setenv("CUPS_SERVER", cups->socket().c_str(), 1);
  }
};

// GoogleTest owns the registered object and deletes it, so nothing here may. Registering during
// static initialisation puts it in place before the tests are run.
const auto* const kServers = ::testing::AddGlobalTestEnvironment(new Servers);

// The NUL and 0xFF bytes in the middle would expose any step that treats the job as text, and the
// NUL at the very end would expose one that drops a trailing terminator.
const std::string kReceipt = [] {
  // The s suffix keeps the NUL bytes inside and stops at the literal's end.
  std::string r = "\x1b@\x1b\x61\x01SHOP\n\x00\xff\x1b\x64\x02"s;
  for (int i = 0; i < 40; ++i) r += "item " + std::to_string(i) + " ........ 1.00\n";
  return r + "\x1dV\x00"s;
}();

using Answer = testsupport::CommandAnswer;

class Receipts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The share outlives each test, and the SMB tests count its files, so leftovers would be taken
    // for new jobs. An empty share path is skipped because directory_iterator throws on it.
    if (!Servers::smb->share().empty())
      for (const auto& e : fs::directory_iterator(Servers::smb->share())) fs::remove(e.path());
  }

  // Starts the hub with the printers given as the config's JSON members.
  void Start(const std::string& printers_json) {
    // The port is filled in by this call, so it is valid for WaitListening and for the later
    // commands only once the call has returned.
    hub = testsupport::StartHeadlessHub(HUB_BINARY, home.path(), printers_json,
                                        {{"CUPS_SERVER", Servers::cups->socket()}}, &port);
    ASSERT_TRUE(hub->WaitListening(port)) << hub->Stderr();
  }

  // Two kinds of failure are kept apart. If the call itself fails, the test is marked failed and
  // an empty Answer lets its remaining checks run; a refusal by the hub comes back in
  // Answer::error for the test to judge.
  Answer Escpos(const base::json::Object& params, const std::string& payload = "") {
    auto a = testsupport::CallCommand(port, "tok", "escpos", params, payload);
    if (!a) ADD_FAILURE() << a.error().text();
    return a.value_or(Answer{});
  }
  // The bytes travel as base64 because a JSON string cannot carry arbitrary binary data.
  Answer Print(const std::string& printer, const std::string& bytes) {
    return Escpos({{"printer", printer}, {"content", base::base64::Encode(bytes)}});
  }

  // Directory iteration has no defined order, so the paths are sorted to make files[0] the same
  // file on every call.
  std::vector<fs::path> ShareFiles() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(Servers::smb->share())) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  TempDir home;
  std::uint16_t port = 0;
  // Declared after home and therefore destroyed before it, so the directory outlasts the
  // HubProcess object that was given its path.
  std::unique_ptr<HubProcess> hub;
};

const base::json::Value kSent("Sent");

// --- raw TCP ---------------------------------------------------------------

TEST_F(Receipts, SocketPrinterReceivesTheExactBytes) {
  testsupport::FakePrinter printer;
  Start(R"("socket_printers":{"bar":{"ip":"127.0.0.1","port":)" + std::to_string(printer.port()) +
        "}}");
  Answer a = Print("bar", kReceipt);
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.output, kSent);
  // The payload instead of content, with line breaks in the base64 text.
  std::string wrapped = base::base64::Encode("second");
  // The text "c2Vjb25k" becomes "c2Vj", CR LF, "b25k", and must still decode to "second".
  wrapped.insert(4, "\r\n");
  a = Escpos({{"printer", "bar"}}, wrapped);
  EXPECT_EQ(a.output, kSent);
  // Comparing the whole list also fails on an extra job, a split one or a changed order.
  EXPECT_EQ(printer.JobsBeforeMarker(), (std::vector<std::string>{kReceipt, "second"}));
}

TEST_F(Receipts, ConcurrentJobsToOnePrinterAllArriveWhole) {
  testsupport::FakePrinter printer;
  Start(R"("socket_printers":{"bar":{"ip":"127.0.0.1","port":)" + std::to_string(printer.port()) +
        "}}");
  constexpr int kJobs = 32;
  std::vector<std::string> sent(kJobs);
  // Sized up front so that each thread writes its own element and the vector never reallocates
  // under the references the threads hold.
  std::vector<Answer> answers(kJobs);
  std::vector<std::thread> threads;
  for (int i = 0; i < kJobs; ++i) {
    // Each job has its own number and length, from no padding for job 0 to 93000 bytes for job 31,
    // so mixed or cut jobs cannot equal an expected one.
    sent[i] = "job " + std::to_string(i) + "\n" + kReceipt + std::string(i * 3000, 'z');
    threads.emplace_back([&, i] { answers[i] = Print("bar", sent[i]); });
  }
  for (auto& t : threads) t.join();
  for (const Answer& a : answers) EXPECT_EQ(a.output, kSent) << a.error;
  auto got = printer.JobsBeforeMarker();
  // The threads finish in no fixed order, so both sides are sorted and compared as sets of whole
  // jobs.
  std::sort(got.begin(), got.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(got, sent);
}

TEST_F(Receipts, BadInputIsRefusedClearly) {
  testsupport::FakePrinter printer;
  TempDir dir;
  // The hub must start even with entries that cannot work: "dir" names a directory as its device,
  // and port 70000 is above the 65535 limit. Each is refused only when something is printed on it.
  Start(R"("socket_printers":{"bar":{"ip":"127.0.0.1","port":)" + std::to_string(printer.port()) +
        R"(},"dir":{"dev":")" + dir.path().string() +
        R"("},"far":{"ip":"127.0.0.1","port":70000}})");
  Answer a = Escpos({{"printer", "bar"}, {"content", "@@@@"}});
  EXPECT_EQ(a.error, "invalid base64 payload: illegal base64 data at input byte 0");
  EXPECT_EQ(a.output, base::json::Value(""));
  a = Escpos({{"printer", "bar"}});
  EXPECT_EQ(a.error, "missing required parameter: content");
  // Content that is present but decodes to nothing is a valid empty job, unlike the missing
  // parameter above.
  a = Escpos({{"printer", "bar"}, {"content", "\r\n\r\n"}});  // zero bytes
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.output, kSent);
  a = Print("dir", "x");
  EXPECT_THAT(a.error, StartsWith("open " + dir.path().string() + ": "));
  a = Print("far", "x");
  EXPECT_THAT(a.error, HasSubstr("invalid port"));
  // The explicit length 5 keeps the NUL and the "x" after it in the name. A hub that cut the name
  // at the NUL would print on "bar", and the job list below would show it.
  a = Print(std::string("bar\0x", 5), "x");  // not the printer "bar"
  EXPECT_THAT(a.error, StartsWith("OpenPrinter failed: "));
  // The single empty job is the line-break content from above; none of the refused calls may add
  // an entry.
  EXPECT_EQ(printer.JobsBeforeMarker(), std::vector<std::string>{""});
  // A zero wait only polls: nullopt means that the process has not exited.
  EXPECT_EQ(hub->Wait(std::chrono::seconds(0)), std::nullopt) << "the hub must still run";
}

// --- CUPS ------------------------------------------------------------------

class CupsQueues : public Receipts {
 protected:
  // The cupsd is shared by all tests, so each one uses queue names of its own. A default set here
  // stays in force after the test.
  void AddQueue(const std::string& name, std::uint16_t listener, bool as_default = false) {
    auto added = Servers::cups->AddQueue(name, "socket://127.0.0.1:" + std::to_string(listener));
    ASSERT_TRUE(added) << added.error().text();
    if (as_default) {
      auto set = Servers::cups->SetDefault(name);
      ASSERT_TRUE(set) << set.error().text();
    }
  }
};

TEST_F(CupsQueues, RawJobArrivesByteForByteAndIsTitledKorvo) {
  testsupport::FakePrinter printer;
  AddQueue("receipt1", printer.port());
  Start("");
  Answer a = Print("receipt1", kReceipt);
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.output, kSent);
  // "Sent" can come back before cupsd has delivered the job, so the test waits for the printer to
  // receive it.
  auto jobs = printer.WaitJobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], kReceipt);

  cups_job_t* list = nullptr;
  // The 0 asks for the jobs of all users and CUPS_WHICHJOBS_ALL includes completed ones, since
  // this job may already be finished. Expecting exactly one relies on no other test using
  // receipt1.
  int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, "receipt1", 0, CUPS_WHICHJOBS_ALL);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(list[0].title, "Korvo");
  EXPECT_STREQ(list[0].format, CUPS_FORMAT_RAW);
  // The list was allocated by cupsGetJobs2 and has to be released by the caller.
  cupsFreeJobs(n, list);
}

TEST_F(CupsQueues, EmptyNamePrintsOnTheDefaultAndUnknownQueueFails) {
  testsupport::FakePrinter other, def;
  AddQueue("receipt2", other.port());
  AddQueue("receipt3", def.port(), true);
  Start("");
  Answer a = Escpos({{"content", base::base64::Encode(kReceipt)}});
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.output, kSent);
  EXPECT_EQ(def.WaitJobs(1), std::vector<std::string>{kReceipt});

  a = Print("no-such-queue", kReceipt);
  EXPECT_THAT(a.error, StartsWith("OpenPrinter failed: "));
  // Strictly longer than the prefix, so a reason must follow it whatever its wording.
  EXPECT_GT(a.error.size(), std::string("OpenPrinter failed: ").size());
  EXPECT_EQ(a.output, base::json::Value(""));
  EXPECT_TRUE(other.JobsBeforeMarker().empty());
}

// --- SMB -------------------------------------------------------------------

std::string SmbEntry(const std::string& name, const std::string& server, const std::string& share,
                     const std::string& user, const std::string& password) {
  // The values are pasted in without JSON escaping, so callers must escape them: the raw literal
  // \\\\otherhost\\POS reaches the hub as \\otherhost\POS.
  return "\"" + name + R"(":{"server":")" + server + R"(","share":")" + share + R"(","user":")" +
         user + R"(","password":")" + password + "\"}";
}

TEST_F(Receipts, SmbJobsBecomeFilesOnTheShare) {
  if (!Servers::smb->unavailable().empty()) GTEST_SKIP() << Servers::smb->unavailable();
  Start(R"("smb_printers":{)" + SmbEntry("kitchen", "127.0.0.1", "POS", kSmbUser, kSmbPassword) +
        "," + SmbEntry("unc", "127.0.0.1", R"(\\\\otherhost\\POS)", kSmbUser, kSmbPassword) + "}");
  Answer a = Print("kitchen", kReceipt);
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.output, kSent);
  a = Print("unc", "second");  // on the printer's server: the path's host is not used
  EXPECT_EQ(a.output, kSent) << a.error;
  a = Escpos({{"printer", "kitchen"}, {"content", "\n"}});  // an empty job
  EXPECT_EQ(a.output, kSent) << a.error;

  auto files = ShareFiles();
  ASSERT_EQ(files.size(), 3u);
  // File names do not tell which job is which, so only the contents are compared, with duplicates
  // counted.
  std::multiset<std::string> contents;
  for (const auto& f : files) {
    EXPECT_TRUE(std::regex_match(f.filename().string(), std::regex(R"(job_\d{19}\.prn)")))
        << f.filename();
    contents.insert(testsupport::ReadAll(f));
  }
  EXPECT_EQ(contents, (std::multiset<std::string>{kReceipt, "second", ""}));
  const std::string log = hub->Stderr();
  EXPECT_THAT(log, HasSubstr("INFO SMB print job sent file=" + files[0].filename().string()));
  EXPECT_THAT(log, Not(HasSubstr(kSmbPassword)));
}

TEST_F(Receipts, SmbFailuresNameTheirStep) {
  if (!Servers::smb->unavailable().empty()) GTEST_SKIP() << Servers::smb->unavailable();
  testsupport::SilentListener silent("127.0.0.3", 445);
  Start(R"("smb_printers":{)" + SmbEntry("badpw", "127.0.0.1", "POS", kSmbUser, "wrong") + "," +
        SmbEntry("noshare", "127.0.0.1", "NOPE", kSmbUser, kSmbPassword) + "," +
        SmbEntry("nobody", "127.0.0.2", "POS", kSmbUser, kSmbPassword) + "," +
        SmbEntry("silent", "127.0.0.3", "POS", kSmbUser, kSmbPassword) + "," +
        SmbEntry("anon", "127.0.0.1", "POS", "", "") + "," +
        SmbEntry("subdir", "127.0.0.1", R"(\\\\otherhost\\POS\\sub)", kSmbUser, kSmbPassword) +
        "}");
  struct Row {
    const char* printer;
    std::string error_start;
  };
  // The rows fail at successive steps: connecting, logging on, then mounting. Only the start of
  // each message is fixed, as the rest may hold the system's own words.
  const Row rows[] = {
      {"badpw", "SMB auth failed: "},
      {"noshare", "SMB mount failed: "},
      {"nobody", "SMB connect failed: dial tcp 127.0.0.2:445: "},
      {"silent", "SMB connect failed: dial tcp 127.0.0.3:445: Connection timed out"},
      {"anon", "SMB auth failed: "},
      {"subdir", R"(SMB mount failed: invalid share path "\\otherhost\POS\sub")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.printer);
    Answer a = Print(row.printer, kReceipt);
    EXPECT_THAT(a.error, StartsWith(row.error_start));
    EXPECT_EQ(a.output, base::json::Value(""));
    EXPECT_THAT(a.error, Not(HasSubstr(kSmbPassword)));
  }
  // A failed job may not leave even an empty file behind.
  EXPECT_TRUE(ShareFiles().empty());
  EXPECT_THAT(hub->Stderr(), Not(HasSubstr(kSmbPassword)));
}

// A share that refused the log-on took nothing: the same key prints once
// the password is right, as a retry of the failed job, and only once; a
// job whose write failed is not retried (not shown here: smbd cannot be
// made to fail a write on cue).
TEST_F(Receipts, AnSmbJobRefusedBeforeItsWritePrintsUnderItsKeyOnceFixed) {
  if (!Servers::smb->unavailable().empty()) GTEST_SKIP() << Servers::smb->unavailable();
  Start(R"("smb_printers":{)" + SmbEntry("kitchen", "127.0.0.1", "POS", kSmbUser, "wrong") + "}");
  // One object serves every attempt, so printer, content and key are identical and the hub can
  // recognise the repeat.
  const base::json::Object job{{"printer", "kitchen"},
                               {"content", base::base64::Encode(kReceipt)},
                               {"job_key", "order-17"}};
  Answer failed = Escpos(job);
  EXPECT_THAT(failed.error, StartsWith("SMB auth failed: "));
  ASSERT_TRUE(failed.job);
  auto fixed = testsupport::CallCommand(port, "tok", "add_smb_printer",
                                        {{"name", "kitchen"},
                                         {"server", "127.0.0.1"},
                                         {"share", "POS"},
                                         {"user", kSmbUser},
                                         {"password", kSmbPassword}});
  ASSERT_TRUE(fixed && fixed->error.empty()) << (fixed ? fixed->error : fixed.error().text());
  // The first round prints as a retry of the failed job. The second must answer "Sent" from the
  // record without printing, which is why one file is expected below.
  for (int i = 0; i < 2; ++i) {
    Answer a = Escpos(job);
    EXPECT_EQ(a.error, "") << i;
    EXPECT_EQ(a.output, kSent) << i;
  }
  auto files = ShareFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(testsupport::ReadAll(files[0]), kReceipt);
  auto status = testsupport::CallCommand(port, "tok", "job_status", {{"job_key", "order-17"}});
  ASSERT_TRUE(status) << status.error().text();
  // The retry has a record of its own that points back to the id of the refused attempt.
  EXPECT_EQ(status->output.as_object().at("retry_of"), failed.job->as_object().at("id"));
}

TEST_F(Receipts, ConcurrentSmbJobsEachWriteTheirOwnFile) {
  if (!Servers::smb->unavailable().empty()) GTEST_SKIP() << Servers::smb->unavailable();
  Start(R"("smb_printers":{)" + SmbEntry("kitchen", "127.0.0.1", "POS", kSmbUser, kSmbPassword) +
        "," + SmbEntry("badpw", "127.0.0.1", "POS", kSmbUser, "wrong") + "}");
  constexpr int kJobs = 12;
  std::vector<std::string> sent;
  // Slots 0 to 11 belong to the good jobs and 12 to 15 to the failing ones.
  std::vector<Answer> answers(kJobs + 4);
  std::vector<std::thread> threads;
  // All payloads are built before any thread starts, because push_back may move the strings that
  // the threads read.
  for (int i = 0; i < kJobs; ++i) {
    sent.push_back("smb job " + std::to_string(i) + "\n" + kReceipt +
                   std::string(static_cast<std::size_t>(i) * 40000, 'q'));
  }
  for (int i = 0; i < kJobs; ++i)
    threads.emplace_back([&, i] { answers[i] = Print("kitchen", sent[i]); });
  // Failing jobs run alongside and must not disturb the others.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { answers[kJobs + i] = Print("badpw", "x"); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(answers[i].output, kSent) << answers[i].error;
  for (int i = 0; i < 4; ++i)
    EXPECT_THAT(answers[kJobs + i].error, StartsWith("SMB auth failed: "));
  std::vector<std::string> got;
  for (const auto& f : ShareFiles()) got.push_back(testsupport::ReadAll(f));
  std::sort(got.begin(), got.end());
  std::sort(sent.begin(), sent.end());
  // Two jobs sharing a file name would lose one entry here, and a file left by a failing job would
  // add one.
  EXPECT_EQ(got, sent);
}

}  // namespace
