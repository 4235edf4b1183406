/*
 * Drives label printing through real runs of a shell-script brother_ql that LabelEnv puts at the
 * front of PATH. RecordingSystem stands in for the system's image printing, except in the two CUPS
 * tests, which use the real fallback: one with no server to reach, one with a private cupsd whose
 * queue feeds a loopback listener. Outcomes are read from the returned text or error, from the
 * calls and image the script recorded, and from what the fake fallback was handed while the
 * temporary file still existed. LabelEnv and the CUPS tests change environment variables of the
 * whole process, so these tests must not run on several threads of one process.
 */
#include "printers/brotherql.h"
#include "support/cups_server.h"

#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "base/process.h"
#include "printers/brotherql_test_util.h"
#include "printers/spooler_status.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace printers {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::ReadAll;
using testsupport::WriteAll;
using testutil::LabelEnv;
using testutil::RecordingSystem;

// The last three rows are not in the model table and fall back to "usb". The match is
// case-sensitive: "QL-810W" gives "network" while "ql-810w" gives "usb".
TEST(BrotherQLModelsTest, ConnectionTypes) {
  EXPECT_EQ(SupportedModels().size(), 14u);
  struct Case {
    const char* model;
    const char* conn;
  };
  const Case cases[] = {
      {"QL-500", "usb"},
      {"QL-550", "usb"},
      {"QL-560", "usb"},
      {"QL-570", "usb"},
      {"QL-580N", "network"},
      {"QL-650TD", "usb"},
      {"QL-700", "usb"},
      {"QL-710W", "network"},
      {"QL-720NW", "network"},
      {"QL-800", "usb"},
      {"QL-810W", "network"},
      {"QL-820NWB", "network"},
      {"QL-1050", "usb"},
      {"QL-1060N", "network"},
      {"QL-9999", "usb"},
      {"ql-810w", "usb"},
      {"", "usb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(DefaultConnectionType(c.model), c.conn);
  }
}

TEST(BrotherQLTest, PrintRuns) {
  // Only the first eight bytes are a PNG signature; the rest is filler. That is enough because
  // neither the script nor the fake fallback decodes the image, they just keep its bytes for
  // comparison.
  const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + "image bytes";
  const std::string payload = base::base64::Encode(image);
  // Each row: the stand-in's behaviour, the expected runs, and the outcome.
  struct Case {
    const char* name;
    std::string model;
    // When false, the private bin directory stays empty. The rest of the machine's PATH is still
    // searched behind it, so such rows need a machine without a brother_ql of its own.
    bool tool_installed = true;
    std::string discover_out;
    int discover_rc = 0;
    std::string print_out;
    int print_rc = 0;
    // Left out of a row, this is a default ToolRun, which has no error and so counts as a
    // successful print.
    ToolRun fallback;                // what the fake fallback answers
    std::vector<std::string> calls;  // FILE stands for the temporary file
    bool fallback_called = false;
    std::string result;         // the success text, or
    std::string error;          // the error text
    // Needs both halves: brother_ql never got as far as a print run, and the fallback itself
    // reported nothing_sent. The row where discovery and the fallback both fail keeps it false
    // because its fallback answer does not set the flag.
    bool nothing_sent = false;  // a failure printed nothing: its key may try again
  };
  // The third argument is what tells the runs apart in the script: "discover" after "-b network"
  // for a discovery, "-m" for a print. Moving the connection option would make the script take a
  // discovery for a print.
  const std::string kPrintNet =
      "[-b][network][-m][QL-810W][-p][tcp://192.0.2.1][print][-l][62][FILE]";
  const Case cases[] = {
      {.name = "network model",
       .model = "QL-810W",
       .discover_out = "tcp://192.0.2.1\n",
       .print_out = "  Printing done.\n",
       .calls = {"[-b][network][discover]", kPrintNet},
       .result = "Printing done."},
      {.name = "usb model",
       .model = "QL-800",
       .discover_out = "usb://0x04f9:0x209b\n",
       .print_out = "ok",
       .calls = {"[-b][usb][discover]",
                 "[-b][usb][-m][QL-800][-p][usb://0x04f9:0x209b][print][-l][62][FILE]"},
       .result = "ok"},
      {.name = "unknown model uses usb",
       .model = "QL-9999",
       .discover_out = "usb://x\n",
       .calls = {"[-b][usb][discover]", "[-b][usb][-m][QL-9999][-p][usb://x][print][-l][62][FILE]"},
       .result = ""},
      {.name = "first non-empty discovery line",
       .model = "QL-800",
       .discover_out = "\n   \n\t usb://first \r\nusb://second\n",
       .calls = {"[-b][usb][discover]",
                 "[-b][usb][-m][QL-800][-p][usb://first][print][-l][62][FILE]"},
       .result = ""},
      {.name = "discovery finds nothing",
       .model = "QL-800",
       .discover_out = "\n \n",
       .calls = {"[-b][usb][discover]"},
       .fallback_called = true,
       .result = "printed via Windows spooler"},
      {.name = "discovery fails",
       .model = "QL-810W",
       .discover_out = "usb://ignored\n",
       .discover_rc = 1,
       .calls = {"[-b][network][discover]"},
       .fallback_called = true,
       .result = "printed via Windows spooler"},
      {.name = "print run fails",
       .model = "QL-810W",
       .discover_out = "tcp://192.0.2.1\n",
       .print_out = "no paper",
       .print_rc = 2,
       .calls = {"[-b][network][discover]", kPrintNet},
       .fallback_called = true,
       .result = "printed via Windows spooler"},
      {.name = "tool missing",
       .model = "QL-800",
       .tool_installed = false,
       .fallback_called = true,
       .result = "printed via Windows spooler"},
      // brother_ql's failed run may have printed part.
      {.name = "both fail",
       .model = "QL-810W",
       .discover_out = "tcp://192.0.2.1\n",
       .print_rc = 1,
       .fallback = {" \nspooler says no\n", base::Error("exit status 5")},
       .calls = {"[-b][network][discover]", kPrintNet},
       .fallback_called = true,
       .error = "windows print failed: spooler says no \u2013 exit status 5 (brother_ql: print "
                "failed: exit status 1)"},
      {.name = "discovery fails and so does the fallback",
       .model = "QL-810W",
       .discover_out = "no backend",
       .discover_rc = 2,
       .fallback = {"", base::Error("exit status 5")},
       .calls = {"[-b][network][discover]"},
       .fallback_called = true,
       .error = "windows print failed:  \u2013 exit status 5 (brother_ql: discover failed: exit "
                "status 2)"},
      {.name = "nothing discovered and the fallback fails",
       .model = "QL-800",
       .discover_out = "\n",
       .fallback = {"QL-800", base::Error("no such printer queue"), true},
       .calls = {"[-b][usb][discover]"},
       .fallback_called = true,
       .error = "windows print failed: QL-800 \u2013 no such printer queue (brother_ql: no "
                "Brother QL printer found via usb)",
       .nothing_sent = true},
      {.name = "fallback missing",
       .model = "QL-800",
       .tool_installed = false,
       .fallback = {"", base::Error("start rundll32.exe: No such file or directory"), true},
       .fallback_called = true,
       .error = "windows print failed:  \u2013 start rundll32.exe: No such file or directory "
                "(brother_ql: not found on PATH)",
       .nothing_sent = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each row starts with no calls file and an empty temporary directory,
    // so nothing recorded by an earlier row can satisfy a later one.
    LabelEnv env;
    if (c.tool_installed) env.InstallTool(c.discover_out, c.discover_rc, c.print_out, c.print_rc);
    RecordingSystem sys(c.fallback);

    JobTrace trace;
    auto r = PrintBrotherQL(c.model, payload, sys, &trace);
    // Checked on success too, where the flag must stay false: a job that printed must not look
    // like one that can be repeated without a second label.
    EXPECT_EQ(trace.nothing_sent, c.nothing_sent);

    if (c.error.empty()) {
      // The success text may be empty, as in the rows whose print run writes nothing, so a row is
      // told to expect failure by its error text and not by an empty result.
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(*r, c.result);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    }
    std::vector<std::string> calls = env.Calls();
    std::string file;
    // Two calls mean a discovery followed by a print run. With fewer, brother_ql was never given a
    // file, and the name is taken from the fallback's record further down.
    if (calls.size() == 2) {
      // The file name is the temporary one; check it, then compare the rest.
      std::string& print = calls[1];
      // The file is the last argument, so it lies between the last "][" and the closing "]". It
      // starts at at + 2 and ends one short of the end, which makes its length size - (at + 2) -
      // 1, that is size - at - 3.
      size_t at = print.rfind("][");
      file = print.substr(at + 2, print.size() - at - 3);
      // The random part of the name cannot be written in the table, so it is replaced by the word
      // FILE that the expected calls use.
      print = print.substr(0, at + 2) + "FILE]";
      EXPECT_EQ(env.Received(), image);
    }
    EXPECT_THAT(calls, ElementsAreArray(c.calls));
    if (c.fallback_called) {
      ASSERT_EQ(sys.calls.size(), 1u);
      EXPECT_EQ(sys.calls[0].printer, c.model);
      EXPECT_EQ(sys.calls[0].content, image);
      // When the print run failed first, the fallback must be given the very file brother_ql had,
      // not a second copy under another name.
      if (!file.empty()) {
        EXPECT_EQ(sys.calls[0].filename, file);
      }
      // Covers the rows that never reached a print run. Every row either prints or falls back, so
      // file is filled by the time its directory and name are checked.
      file = sys.calls[0].filename;
    } else {
      // A label that brother_ql printed must not go to the fallback as well, or it would come out
      // twice.
      EXPECT_TRUE(sys.calls.empty());
    }
    EXPECT_EQ(fs::path(file).parent_path(), env.TmpDir());
    EXPECT_THAT(fs::path(file).filename().string(),
                ::testing::MatchesRegex("brotherql-[0-9]+\\.png"));
    // The file was there while the script and the fallback read it; by now PrintBrotherQL has
    // returned and must have deleted it, whatever the outcome.
    EXPECT_THAT(env.TmpFiles(), ElementsAre()) << "temporary image left behind";
  }
}

// A missing tool is logged once, naming the tool and the search path, and
// again only after it was found in between.
TEST(BrotherQLTest, AMissingToolIsLoggedOnce) {
  LabelEnv env;
  // One system object serves all four jobs, because the note that the tool is missing lives in it.
  // A new object for each job would log the warning each time. Its default answer is success, so
  // the jobs succeed through the fallback.
  RecordingSystem sys({});
  auto rec = testsupport::LogRecorder::Install();
  // Flattens each matching record to "key=value " pairs in the order they were logged, so the
  // expectation further down fixes the attributes' order as well as their values. std::get throws
  // if an attribute is not a string.
  const auto warnings = [&] {
    std::vector<std::string> out;  // "tool path" of each warning
    for (const base::log::Record& r : rec->Records()) {
      if (r.level != base::log::Level::kWarn || r.message != "Label tool not found") continue;
      std::string line;
      for (const auto& a : r.attrs) line += a.key + "=" + std::get<std::string>(a.value) + " ";
      out.push_back(line);
    }
    return out;
  };
  const std::string payload = base::base64::Encode("png");
  ASSERT_TRUE(PrintBrotherQL("QL-800", payload, sys));
  ASSERT_TRUE(PrintBrotherQL("QL-800", payload, sys));
  // PATH is read while env is alive, so it includes the private bin directory, as the search path
  // did during the jobs. Two jobs without the tool have left one warning.
  EXPECT_THAT(warnings(),
              ElementsAre("tool=brother_ql path=" + std::string(std::getenv("PATH")) + " "));

  // Finding the tool logs nothing, hence still one warning, but it clears the note. That makes the
  // next missing tool news again.
  env.InstallTool("usb://x\n", 0, "", 0);
  ASSERT_TRUE(PrintBrotherQL("QL-800", payload, sys));
  EXPECT_EQ(warnings().size(), 1u);
  // Removing the script makes the tool go from found to missing, which brings the second warning.
  fs::remove(env.Tool());
  ASSERT_TRUE(PrintBrotherQL("QL-800", payload, sys));
  EXPECT_EQ(warnings().size(), 2u);
  rec->Uninstall();
}

// The status of a label printer follows its jobs' road: brother_ql's
// discovery, then the fallback queue named like the model.
TEST(ProbeLabelPrinter, DiscoveryThenTheFallbackQueue) {
  // A spooler that knows one queue, "QL-800", paused; records what it is asked.
  struct Probe : SpoolerProbe {
    std::vector<std::string> asked;
    // Answers by name, so a test that reaches the wrong queue sees the unknown-queue error in the
    // detail instead of "paused".
    base::Result<QueueStatus> Queue(const std::string& name) override {
      asked.push_back(name);
      if (name != "QL-800") return base::Fail("The printer or class does not exist.");
      return QueueStatus{kStateStopped, {"paused"}, "paused", true, 1};
    }
    base::Result<JobStatus> Job(const std::string&, std::uint32_t) override { return JobStatus{}; }
  };
  struct Case {
    const char* name;
    std::string model;
    bool tool_installed;
    std::string discover_out;
    int discover_rc;
    std::string state, detail;
    // Empty when discovery finds the printer: the fallback queue must not be asked then, since its
    // state would say nothing about the road the job takes.
    std::vector<std::string> asked;
  };
  // Between them the rows give each reason why brother_ql will not print, and both a queue that
  // exists and one that does not. A missing queue yields the unknown state, with the spooler's
  // error text as the end of the detail.
  const Case cases[] = {
      {"found by discovery",
       "QL-810W",
       true,
       "tcp://192.0.2.1\n",
       0,
       kStateReady,
       "brother_ql found tcp://192.0.2.1",
       {}},
      {"no tool: the fallback queue",
       "QL-800",
       false,
       "",
       0,
       kStateStopped,
       "brother_ql: not found on PATH; fallback queue \"QL-800\": paused",
       {"QL-800"}},
      {"nothing discovered, no queue",
       "QL-700",
       true,
       "\n",
       0,
       kStateUnknown,
       "brother_ql: no Brother QL printer found via usb; fallback queue \"QL-700\": The printer "
       "or class does not exist.",
       {"QL-700"}},
      {"discovery fails",
       "QL-800",
       true,
       "boom",
       3,
       kStateStopped,
       "brother_ql: discover failed: exit status 3; fallback queue \"QL-800\": paused",
       {"QL-800"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelEnv env;
    if (c.tool_installed) env.InstallTool(c.discover_out, c.discover_rc, "", 0);
    RecordingSystem sys({});
    Probe probe;
    PrinterStatus st;
    ProbeLabelPrinter(c.model, st, probe, sys);
    EXPECT_EQ(st.route, "label");
    EXPECT_EQ(st.state, c.state);
    EXPECT_EQ(st.detail, c.detail);
    EXPECT_EQ(probe.asked, c.asked);
    EXPECT_TRUE(sys.calls.empty());  // nothing printed
    if (c.tool_installed) {
      // Exactly one run, the discovery. A print run would add a second line, so this also shows
      // that asking for the status does not print a label.
      EXPECT_THAT(env.Calls(),
                  ElementsAre("[-b][" + DefaultConnectionType(c.model) + "][discover]"));
    }
  }
}

TEST(BrotherQLTest, InvalidPayloadRunsNothing) {
  LabelEnv env;
  // The tool is installed and would find a printer, so an empty call list means that the payload
  // stopped the job and not that there was nothing to run.
  env.InstallTool("usb://x\n", 0, "", 0);
  RecordingSystem sys({});
  JobTrace trace;
  auto r = PrintBrotherQL("QL-800", "not base64!", sys, &trace);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(trace.nothing_sent);
  // "not" is three valid base64 characters and the space after it, at index 3, is the first
  // illegal one, hence byte 3.
  EXPECT_EQ(r.error().text(), "invalid base64 payload: illegal base64 data at input byte 3");
  EXPECT_THAT(env.Calls(), ElementsAre());
  EXPECT_TRUE(sys.calls.empty());
  EXPECT_THAT(env.TmpFiles(), ElementsAre());
}

TEST(BrotherQLTest, TemporaryDirectoryMissing) {
  LabelEnv env;
  env.InstallTool("usb://x\n", 0, "", 0);
  // Removed after LabelEnv has pointed TMPDIR at it, so creating the image file fails. TmpFiles is
  // not asked afterwards, because its directory iterator would throw on the missing directory.
  fs::remove_all(env.TmpDir());
  RecordingSystem sys({});
  JobTrace trace;
  auto r = PrintBrotherQL("QL-800", base::base64::Encode("x"), sys, &trace);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(trace.nothing_sent);
  // The file is needed before discovery, so brother_ql must not have run at all.
  EXPECT_THAT(env.Calls(), ElementsAre());
}

TEST(BrotherQLTest, DiscoveryErrors) {
  struct Case {
    const char* name;
    std::string out;
    int rc;
    std::string want;
  };
  const Case cases[] = {
      {"run fails", "\n  no backend\n", 2, "discover: no backend \u2013 exit status 2"},
      {"silent failure", "", 1, "discover:  \u2013 exit status 1"},
      {"no line", " \n\n", 0, "no Brother QL printer found via network"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelEnv env;
    env.InstallTool(c.out, c.rc, "", 0);
    auto r = DiscoverBrotherQL("network");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.want);
  }
  // The loop's environments are gone by now, so this one has an empty bin directory and the run
  // fails at its start instead of with an exit status.
  LabelEnv env;
  auto missing = DiscoverBrotherQL("usb");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().text(),
              ::testing::StartsWith("discover:  \u2013 start brother_ql: "));
}

TEST(BrotherQLTest, SystemFallbackReportsCupsFailure) {
  // The real fallback with no CUPS server to reach: the job fails and the
  // failure carries CUPS's reason.
  LabelEnv env;
  // A path inside the private directory that nobody creates, so the connection fails at once
  // whether or not the machine runs a CUPS server.
  setenv("CUPS_SERVER", (env.TmpDir() / "no-such-cups.sock").c_str(), 1);
  // Drops the server name the CUPS library remembers for this thread, so that it reads CUPS_SERVER
  // again. Without this the job could go to a server that was looked up before.
  cupsSetServer(nullptr);
  JobTrace trace;
  auto r = PrintBrotherQL("QL-800", base::base64::Encode("png"), SystemLabelSystem(), &trace);
  // Undone before the first assertion, because a failing ASSERT leaves the test at once and would
  // hand the dead socket to later tests.
  unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(trace.nothing_sent);  // no brother_ql, no print system: nothing printed
  // The queue is named, and why the print system did not take the job.
  EXPECT_THAT(r.error().text(),
              ::testing::StartsWith("windows print failed: QL-800 \u2013 cannot reach the print "
                                    "system: " +
                                    (env.TmpDir() / "no-such-cups.sock").string() +
                                    ": No such file or directory"));
  EXPECT_THAT(env.TmpFiles(), ElementsAre());
}

// Accepts one connection on a loopback port and keeps what arrives until the
// peer closes; gives up after a guard time so a lost job fails the test
// instead of hanging it.
class OneShotListener {
 public:
  // Binds to port 0, so the kernel picks a free port, and getsockname reads back which one. The
  // thread starts last, once fd_ is listening and port_ is set; a client that connects before the
  // accept waits in the listen queue.
  OneShotListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotListener() {
    // Still joinable means that Received was not called, for example after an early failure.
    // Destroying a joinable std::thread would end the process.
    if (thread_.joinable()) {
      // Nothing came: wake the accept with an empty connection of our own.
      int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port_));
      (void)connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      // Must come before the join: the close makes Serve's read return 0. If this end stayed open,
      // Serve would sit in Wait until its guard time ran out.
      close(c);
      thread_.join();
    }
    // After the join, because Serve polls and accepts on this descriptor.
    close(fd_);
  }
  int port() const { return port_; }
  // The join is what makes reading data_ free of a race with Serve. It also means one call per
  // listener: joining a second time throws.
  std::string Received() {
    thread_.join();
    return data_;
  }

 private:
  // Waits up to 60000 ms, one minute. A peer that closed counts as ready too, and the read that
  // follows then returns 0. A time-out or a poll error gives false, which ends Serve.
  bool Wait(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 60000) == 1;
  }
  void Serve() {
    if (!Wait(fd_)) return;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char buf[65536];
    // The guard time applies to each wait, not to the whole transfer, so a slow but steady sender
    // is not cut off. The data may arrive in pieces of any size and is appended until the peer
    // closes.
    while (Wait(c)) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      data_.append(buf, static_cast<size_t>(n));
    }
    close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::string data_;
  std::thread thread_;
};

TEST(BrotherQLCupsTest, FallbackPrintsOnTheQueueNamedByTheModel) {
  if (!fs::exists("/usr/sbin/cupsd")) GTEST_SKIP() << "cupsd is not installed";
  // cupsd runs backends as an unprivileged user: every directory above its
  // spool must be open to others.
  testsupport::TempDir cups;
  // A temporary directory is normally private to its owner, hence the explicit mode.
  chmod(cups.path().c_str(), 0755);
  LabelEnv env;  // no brother_ql: the job goes to the fallback
  // Declared before the server, and therefore destroyed after it, so the port stays open for as
  // long as the queue can still send to it.
  OneShotListener printer;
  testsupport::CupsServer server;
  ASSERT_TRUE(server.Start(cups / "cupsd"));
  ASSERT_TRUE(server.AddQueue("QL-800", "socket://127.0.0.1:" + std::to_string(printer.port())));
  // A guard object instead of plain calls at the end, because each ASSERT below can leave the test
  // early. It is declared after server, so the environment is reset before the server object goes
  // away.
  struct Unset {
    ~Unset() {
      unsetenv("CUPS_SERVER");
      cupsSetServer(nullptr);
    }
  } unset;
  setenv("CUPS_SERVER", server.socket().c_str(), 1);
  cupsSetServer(nullptr);  // CUPS keeps the server of an earlier test in this thread

  // Has 5000 zero bytes in the middle and a marker at the end, 5011 bytes in all, so a road that
  // stopped at a zero byte or dropped the tail would show up.
  const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, '\0') + "end";
  // Uses the process-wide system. Success here means that CUPS accepted the job; whether it
  // reached the printer is settled by the listener, whose Received waits until the connection
  // closes.
  auto r = PrintBrotherQL("QL-800", base::base64::Encode(image));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, "printed via Windows spooler");
  // The raw queue hands the file to the printer unchanged.
  const std::string received = printer.Received();
  // The sizes are compared first because they make a readable message. The contents are compared
  // inside EXPECT_TRUE, so that a mismatch does not dump the binary data.
  EXPECT_EQ(received.size(), image.size());
  EXPECT_TRUE(received == image);
  if (received != image) ADD_FAILURE() << ReadAll(cups.path() / "log" / "error_log");
  EXPECT_THAT(env.TmpFiles(), ElementsAre());

  // A queue that does not exist is named and said to be missing.
  auto missing = PrintBrotherQL("QL-9999", base::base64::Encode(image));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "windows print failed: QL-9999 \u2013 no such printer queue (brother_ql: not found on "
            "PATH)");
}

}  // namespace
}  // namespace printers
