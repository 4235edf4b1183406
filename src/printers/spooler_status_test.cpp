#include "printers/spooler_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "printers/recording_spooler.h"

namespace printers {
namespace {

using ::testing::ElementsAreArray;

TEST(FromCupsPrinter, StatesAndReasonWords) {
  // keywords is the input as CUPS sends it; words and detail are expected separately, because
  // words are merged and translated while detail keeps the suffixes.
  struct Row {
    int state;
    std::vector<std::string> keywords;
    const char* want_state;
    std::vector<std::string> words;
    const char* detail;
  };
  const Row rows[] = {
      {3, {"none"}, "ready", {}, ""},
      {4, {"none"}, "busy", {}, ""},
      {5, {"paused"}, "stopped", {"paused"}, "paused"},
      {3,
       {"media-low-warning", "toner-low-report"},
       "ready",
       {"media-low", "toner-low"},
       "media-low-warning, toner-low-report"},
      {4, {"offline-report"}, "offline", {"offline"}, "offline-report"},
      {3,
       {"media-empty-error", "media-needed-warning"},
       "stopped",
       {"media-empty"},
       "media-empty-error, media-needed-warning"},
      {3, {"door-open-warning"}, "ready", {"door-open"}, "door-open-warning"},
      {3, {"cover-open-error"}, "stopped", {"door-open"}, "cover-open-error"},
      {5, {"media-jam-error", "paused"}, "stopped", {"jam", "paused"}, "media-jam-error, paused"},
      {4,
       {"connecting-to-device", "cups-waiting-for-job-completed"},
       "busy",
       {"other"},
       "connecting-to-device"},
      {5,
       {"com.vendor-thing-error", "spool-area-full"},
       "stopped",
       {"other"},
       "com.vendor-thing-error, spool-area-full"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    // Accepting and the job count are the same for every row, as they pass straight through and do
    // not affect the state.
    QueueStatus q = FromCupsPrinter(row.state, row.keywords, true, 2);
    EXPECT_EQ(q.state, row.want_state);
    // ElementsAreArray compares order as well, so {"jam", "paused"} must follow the order of the
    // keywords.
    EXPECT_THAT(q.reasons, ElementsAreArray(row.words));
    EXPECT_EQ(q.detail, row.detail);
    EXPECT_EQ(q.jobs, 2);
  }
  // A stopped queue and a queue that refuses jobs are separate facts, so accepting is checked by
  // itself.
  EXPECT_FALSE(FromCupsPrinter(5, {"paused"}, false, 0).accepting);
}

// printer-state-message as cupsd sets it, after the keywords.
TEST(FromCupsPrinter, StateMessageJoinsTheKeywords) {
  struct Row {
    int state;
    std::vector<std::string> keywords;
    const char* message;
    const char* detail;
  };
  const Row rows[] = {
      // A socket backend retrying a device that does not answer.
      {4,
       {"none"},
       "The printer may not exist or is unavailable at this time.",
       "The printer may not exist or is unavailable at this time."},
      {5, {"paused"}, "Paused", "paused"},  // cupsdisable: the message repeats the keyword
      {3, {"media-empty-error"}, "Out of paper.", "media-empty-error; Out of paper."},
      {5, {"media-jam-error", "paused"}, "Jam in tray 2", "media-jam-error, paused; Jam in tray 2"},
      {3, {"none"}, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    EXPECT_EQ(FromCupsPrinter(row.state, row.keywords, true, 0, row.message).detail, row.detail);
  }
}

TEST(DeviceAddress, NetworkDevicesOnlyWithTheirPorts) {
  struct Row {
    const char* uri;
    std::optional<std::string> address;
  };
  const Row rows[] = {
      {"socket://127.0.0.1:9101", "127.0.0.1:9101"},
      {"socket://printer.lan", "printer.lan:9100"},
      {"socket://127.0.0.1:40000/?contimeout=1", "127.0.0.1:40000"},
      {"SOCKET://192.0.2.3", "192.0.2.3:9100"},
      {"ipp://printer.lan/ipp/print", "printer.lan:631"},
      {"ipps://printer.lan/ipp/print", "printer.lan:631"},
      {"http://printer.lan/ipp", "printer.lan:80"},
      {"https://user:secret@printer.lan/ipp", "printer.lan:443"},
      {"lpd://printer.lan/queue", "printer.lan:515"},
      {"lpd://guest@printer.lan:1515/queue", "printer.lan:1515"},
      {"socket://[::1]:9100", "[::1]:9100"},
      {"ipp://[fe80::1%25eth0]/ipp", "[fe80::1%eth0]:631"},  // a zone, escaped
      {"usb://EPSON/TM-T20", std::nullopt},
      {"file:///dev/null", std::nullopt},
      {"dnssd://Printer._ipp._tcp.local./", std::nullopt},
      {"smb://server/share", std::nullopt},
      {"beh:/1/3/5/socket://127.0.0.1:9100", std::nullopt},
      {"USB001", std::nullopt},
      {"LPT1:", std::nullopt},
      {"socket://", std::nullopt},
      {"socket://host:0", std::nullopt},
      {"socket://host:65536", std::nullopt},
      {"socket://host:91a", std::nullopt},
      {"socket://[::1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(DeviceAddress(row.uri), row.address);
  }
}

TEST(TcpPortDevice, RawAndLprPortsOfTheTcpIpMonitor) {
  EXPECT_EQ(TcpPortDevice("192.0.2.5", 1, 9100), "socket://192.0.2.5:9100");
  EXPECT_EQ(TcpPortDevice("printer.lan", 1, 0), "socket://printer.lan:9100");
  EXPECT_EQ(TcpPortDevice("printer.lan", 2, 515), "lpd://printer.lan:515");
  EXPECT_EQ(TcpPortDevice("fe80::1", 2, 0), "lpd://[fe80::1]:515");
  EXPECT_EQ(TcpPortDevice("", 1, 9100), "");
  EXPECT_EQ(TcpPortDevice("printer.lan", 3, 9100), "");
}

// Values of PRINTER_INFO_2 as GetPrinterW reported them.
TEST(FromPrinterInfo2, RecordedStatusBitsAttributesAndJobs) {
  // The three inputs are independent: the same idle status 0x0 is ready with no jobs, busy with 3,
  // and offline once the attributes contain 0x400.
  struct Row {
    std::uint32_t status, attributes, jobs;
    const char* state;
    std::vector<std::string> words;
    const char* detail;
  };
  const Row rows[] = {
      {0x0, 0x00000a48, 0, "ready", {}, ""},  // idle, shared local
      {0x0, 0x00000a48, 3, "busy", {}, ""},   // jobs spooling
      {0x00000400, 0x00000240, 1, "busy", {}, "printing"},
      {0x00000001, 0x00000240, 2, "stopped", {"paused"}, "paused"},
      {0x00000010, 0x00000240, 1, "stopped", {"media-empty"}, "paper out"},
      {0x00000080, 0x00000240, 0, "offline", {"offline"}, "offline"},
      {0x0, 0x00000640, 0, "offline", {"offline"}, "work offline"},  // "Use Printer Offline"
      {0x00400002, 0x00000240, 1, "stopped", {"other", "door-open"}, "error, door open"},
      {0x00020000, 0x00000240, 0, "ready", {"toner-low"}, "toner low"},
      {0x00000018, 0x00000240, 0, "stopped", {"jam", "media-empty"}, "paper jam, paper out"},
      {0x00000082, 0x00000240, 0, "offline", {"other", "offline"}, "error, offline"},
      {0x00100000, 0x00000240, 0, "stopped", {"other"}, "user intervention"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    QueueStatus q = FromPrinterInfo2(row.status, row.attributes, row.jobs);
    EXPECT_EQ(q.state, row.state);
    EXPECT_THAT(q.reasons, ElementsAreArray(row.words));
    EXPECT_EQ(q.detail, row.detail);
    EXPECT_EQ(q.jobs, row.jobs);
    // Holds for all rows because none sets 0x4, the only bit that clears accepting.
    EXPECT_TRUE(q.accepting);
  }
  EXPECT_FALSE(FromPrinterInfo2(0x4, 0, 0).accepting);  // pending deletion
}

TEST(JobPhases, CupsStatesAndWindowsJobBits) {
  using P = JobStatus::Phase;
  EXPECT_EQ(FromCupsJob(3, {"none"}).phase, P::kWaiting);
  EXPECT_EQ(FromCupsJob(5, {"job-printing"}).phase, P::kWaiting);
  // A stopped job (6) has not ended, so it still counts as waiting; whether it can go on is for
  // the queue's state to tell.
  EXPECT_EQ(FromCupsJob(6, {}).phase, P::kWaiting);
  EXPECT_EQ(FromCupsJob(9, {"job-completed-successfully"}).phase, P::kCompleted);
  JobStatus c = FromCupsJob(7, {"job-canceled-by-user"});
  EXPECT_EQ(c.phase, P::kCancelled);
  EXPECT_EQ(c.reason, "job-canceled-by-user");
  EXPECT_EQ(FromCupsJob(8, {"aborted-by-system"}).phase, P::kAborted);

  EXPECT_EQ(FromJobInfo1(0x8).phase, P::kWaiting);          // spooling
  // Paper out is a reason but does not end the job: 0x50 contains none of the deleting, deleted,
  // printed or complete bits.
  EXPECT_EQ(FromJobInfo1(0x10 | 0x40).phase, P::kWaiting);  // printing, paper out
  EXPECT_EQ(FromJobInfo1(0x80).phase, P::kCompleted);       // printed
  EXPECT_EQ(FromJobInfo1(0x1000).phase, P::kCompleted);     // complete
  // 0x6 combines error and deleting. Deleting decides the phase, and the names come in the order
  // the code tests them, not the order written here.
  JobStatus d = FromJobInfo1(0x4 | 0x2);
  EXPECT_EQ(d.phase, P::kCancelled);
  EXPECT_EQ(d.reason, "error, deleted");
}

// Answers the looks from a script; records them. A device answers unless
// dead names its address.
class ScriptedProbe : public SpoolerProbe {
 public:
  std::deque<base::Result<JobStatus>> jobs;
  base::Result<QueueStatus> queue = QueueStatus{kStateBusy, {}, "", true, 1};
  std::map<std::string, std::string> dead;  // address -> connect error
  std::vector<std::string> calls;

  base::Status Reach(const std::string& address) override {
    calls.push_back("Reach(" + address + ")");
    if (auto it = dead.find(address); it != dead.end()) return base::Fail(it->second);
    return base::Ok();
  }

  base::Result<QueueStatus> Queue(const std::string& name) override {
    calls.push_back("Queue(" + name + ")");
    return queue;
  }
  base::Result<JobStatus> Job(const std::string& q, std::uint32_t id) override {
    calls.push_back("Job(" + q + ", " + std::to_string(id) + ")");
    // An empty script means the job waits for good, which is how the row for time running out
    // needs no looks at all.
    if (jobs.empty()) return JobStatus{};
    auto j = jobs.front();
    jobs.pop_front();
    return j;
  }
};

using P = JobStatus::Phase;

TEST(FollowJob, AnswersByOutcome) {
  struct Row {
    const char* what;
    std::vector<base::Result<JobStatus>> looks;
    base::Result<QueueStatus> queue;
    std::string output, error;
    int pauses;
  };
  const QueueStatus busy{kStateBusy, {}, "", true, 1};
  const QueueStatus stopped{kStateStopped, {"paused"}, "paused", true, 1};
  const QueueStatus offline{kStateOffline, {"offline", "media-empty"}, "", true, 1};
  const Row rows[] = {
      {"completed at once", {JobStatus{P::kCompleted, ""}}, busy, "Sent", "", 0},
      {"completed after two looks",
       {JobStatus{P::kWaiting, ""}, JobStatus{P::kWaiting, ""}, JobStatus{P::kCompleted, ""}},
       busy,
       "Sent",
       "",
       2},
      {"a failed look is tried again",
       {base::Fail("server gone"), JobStatus{P::kCompleted, ""}},
       busy,
       "Sent",
       "",
       1},
      {"aborted",
       {JobStatus{P::kAborted, "aborted-by-system"}},
       busy,
       "",
       "print job 42 aborted: aborted-by-system",
       0},
      {"canceled",
       {JobStatus{P::kCancelled, "job-canceled-by-user"}},
       busy,
       "",
       "print job 42 canceled: job-canceled-by-user",
       0},
      {"queue stopped while the job waits",
       {JobStatus{P::kWaiting, ""}},
       stopped,
       "",
       "print job 42 not printed: printer stopped: paused",
       0},
      {"queue offline while the job waits",
       {JobStatus{P::kWaiting, ""}},
       offline,
       "",
       "print job 42 not printed: printer offline: offline, media-empty",
       0},
      {"time runs out", {}, busy, "", "print job 42 not printed after 3 s: printer busy", 6},
      {"time runs out with a state message",
       {},
       QueueStatus{
           kStateBusy, {}, "The printer may not exist or is unavailable at this time.", true, 1},
       "",
       "print job 42 not printed after 3 s: printer busy: The printer may not exist or is "
       "unavailable at this time.",
       6},
      {"time runs out and the spooler cannot say",
       {},
       base::Fail("cannot reach the print system: /run/cups/cups.sock: Connection refused"),
       "",
       "print job 42 not printed after 3 s: printer unknown: cannot reach the print system: "
       "/run/cups/cups.sock: Connection refused",
       6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedProbe probe;
    probe.jobs.assign(row.looks.begin(), row.looks.end());
    probe.queue = row.queue;
    int pauses = 0;
    auto r =
        FollowJob(probe, "receipt", 42, std::chrono::seconds(3), [&](std::chrono::milliseconds d) {
          EXPECT_EQ(d, std::chrono::milliseconds(500));
          ++pauses;
        });
    EXPECT_EQ(r ? *r : std::string(), row.output);
    EXPECT_EQ(r ? std::string() : r.error().text(), row.error);
    EXPECT_EQ(pauses, row.pauses);
    ASSERT_FALSE(probe.calls.empty());
    EXPECT_EQ(probe.calls[0], "Job(receipt, 42)");
  }
}

// The common case of a printer gone: CUPS says processing while its backend cannot reach
// the device; the hub looks at the device itself, once, at the end.
TEST(FollowJob, TimeRunsOutOnADeadDeviceTheJobStaysQueued) {
  ScriptedProbe probe;
  probe.queue = FromCupsPrinter(4, {"none"}, true, 1,
                                "The printer may not exist or is unavailable at this time.");
  probe.queue->device = "socket://192.0.2.7:9100";
  probe.dead["192.0.2.7:9100"] = "dial tcp 192.0.2.7:9100: Connection timed out";
  auto r = FollowJob(probe, "receipt", 42, std::chrono::seconds(1), [](auto) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "print job 42 not printed after 1 s: printer offline: The printer may not exist or is "
            "unavailable at this time.; device socket://192.0.2.7:9100: dial tcp 192.0.2.7:9100: "
            "Connection timed out");
  // Three looks at job and queue, the device only after the last; no
  // cancel.
  EXPECT_THAT(probe.calls,
              ElementsAreArray({"Job(receipt, 42)", "Queue(receipt)", "Job(receipt, 42)",
                                "Queue(receipt)", "Job(receipt, 42)", "Queue(receipt)",
                                "Queue(receipt)", "Reach(192.0.2.7:9100)"}));
}

TEST(QueueWithDevice, ANetworkDeviceThatDoesNotAnswerMakesTheQueueOffline) {
  struct Row {
    const char* device;
    std::vector<std::string> reached;
    const char* state;
    std::vector<std::string> reasons;
    const char* detail;
  };
  const Row rows[] = {
      {"socket://127.0.0.1:9",
       {"Reach(127.0.0.1:9)"},
       "offline",
       {"paused", "offline"},
       "paused; device socket://127.0.0.1:9: dial tcp 127.0.0.1:9: Connection refused"},
      {"ipp://admin:secret@127.0.0.1/ipp/print",
       {"Reach(127.0.0.1:631)"},
       "offline",
       {"paused", "offline"},
       "paused; device ipp://127.0.0.1/ipp/print: dial tcp 127.0.0.1:631: Connection refused"},
      {"lpd://printer.lan/raw", {"Reach(printer.lan:515)"}, "stopped", {"paused"}, "paused"},
      {"usb://EPSON/TM-T20", {}, "stopped", {"paused"}, "paused"},
      {"", {}, "stopped", {"paused"}, "paused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.device);
    ScriptedProbe probe;
    probe.queue = FromCupsPrinter(5, {"paused"}, true, 0);
    probe.queue->device = row.device;
    probe.dead["127.0.0.1:9"] = "dial tcp 127.0.0.1:9: Connection refused";
    probe.dead["127.0.0.1:631"] = "dial tcp 127.0.0.1:631: Connection refused";
    PrinterStatus st;
    ProbeSpoolerQueue(probe, "receipt", st);
    EXPECT_EQ(st.state, row.state);
    EXPECT_THAT(st.reasons, ElementsAreArray(row.reasons));
    EXPECT_EQ(st.detail, row.detail);
    std::vector<std::string> want{"Queue(receipt)"};
    want.insert(want.end(), row.reached.begin(), row.reached.end());
    EXPECT_THAT(probe.calls, ElementsAreArray(want));
  }
  // A queue the spooler cannot tell about: no device is asked.
  ScriptedProbe probe;
  probe.queue = base::Fail("The printer or class does not exist.");
  EXPECT_FALSE(QueueWithDevice(probe, "nope"));
  EXPECT_THAT(probe.calls, ElementsAreArray({"Queue(nope)"}));
}

TEST(CancelSpoolerJob, DeletesAWaitingJobAndRefusesTheRest) {
  struct Row {
    const char* what;
    base::Result<JobStatus> job;
    std::map<std::string, std::string> fail;  // spooler operation -> message
    std::string error;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> deleted{"OpenPrinter(receipt)", "SetJob(h, 42, delete)",
                                         "ClosePrinter(h)"};
  const Row rows[] = {
      {"waiting", JobStatus{P::kWaiting, ""}, {}, "", deleted},
      {"printing on a dead device", JobStatus{P::kWaiting, "job-printing"}, {}, "", deleted},
      {"completed",
       JobStatus{P::kCompleted, "job-completed-successfully"},
       {},
       "print job 42 cannot be cancelled: it has already printed",
       {}},
      {"canceled",
       JobStatus{P::kCancelled, "job-canceled-by-user"},
       {},
       "print job 42 cannot be cancelled: it is no longer queued (canceled)",
       {}},
      {"aborted",
       JobStatus{P::kAborted, "aborted-by-system"},
       {},
       "print job 42 cannot be cancelled: it is no longer queued (aborted)",
       {}},
      {"forgotten by the spooler",
       JobStatus{P::kCompleted, "", false},
       {},
       "print job 42 cannot be cancelled: it is no longer queued",
       {}},
      {"unknown to the spooler",
       base::Fail("Job #42 does not exist."),
       {},
       "print job 42 cannot be cancelled: Job #42 does not exist.",
       {}},
      {"no such queue",
       JobStatus{P::kWaiting, ""},
       {{"OpenPrinter", "Invalid printer name."}},
       "print job 42 cannot be cancelled: Invalid printer name.",
       {"OpenPrinter(receipt)"}},
      {"the spooler refuses",
       JobStatus{P::kWaiting, ""},
       {{"SetJob", "Access is denied."}},
       "print job 42 cannot be cancelled: Access is denied.",
       deleted},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedProbe probe;
    probe.jobs.push_back(row.job);
    RecordingSpooler spooler;
    spooler.fail = row.fail;
    Status st = CancelSpoolerJob(spooler, probe, "receipt", 42);
    EXPECT_EQ(st ? std::string() : st.error().text(), row.error);
    EXPECT_THAT(spooler.calls, ElementsAreArray(row.calls));
    EXPECT_THAT(probe.calls, ElementsAreArray({"Job(receipt, 42)"}));
  }
  ScriptedProbe probe;
  RecordingSpooler spooler;
  Status nul = CancelSpoolerJob(spooler, probe, std::string("rec\0eipt", 8), 42);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "print job 42 cannot be cancelled: The printer name is invalid.");
  EXPECT_TRUE(probe.calls.empty());
  EXPECT_TRUE(spooler.calls.empty());
}

TEST(ProbeSpoolerQueue, FillsTheStatusOrSaysUnknown) {
  ScriptedProbe probe;
  // Built by the real translator, so this covers the path from CUPS values to PrinterStatus.
  probe.queue = FromCupsPrinter(5, {"paused"}, false, 3);
  PrinterStatus st;
  ProbeSpoolerQueue(probe, "receipt", st);
  EXPECT_EQ(st.state, "stopped");
  EXPECT_THAT(st.reasons, ElementsAreArray({"paused"}));
  EXPECT_EQ(st.accepting, false);
  EXPECT_EQ(st.jobs, 3);

  probe.queue = base::Fail("The printer name is invalid.");
  // A new PrinterStatus is needed: a failed probe leaves jobs alone, and the 3 from above would
  // still be there.
  PrinterStatus unknown;
  ProbeSpoolerQueue(probe, "nope", unknown);
  EXPECT_EQ(unknown.state, "unknown");
  EXPECT_EQ(unknown.detail, "The printer name is invalid.");
  EXPECT_FALSE(unknown.jobs.has_value());
}

}  // namespace
}  // namespace printers
