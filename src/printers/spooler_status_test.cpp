/*
 * Checks the translations and the following of jobs without a spooler or real waiting. Tables of
 * raw CUPS and Windows values go through the translators and are compared with the expected state,
 * words and detail. ScriptedProbe then stands in for the spooler, playing back job results in
 * order and one fixed queue result, while a counting pause replaces the sleep. The last test
 * carries a translated queue through ProbeSpoolerQueue into a PrinterStatus, for both success and
 * failure.
 */
#include "printers/spooler_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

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

// Answers the looks from a script; records them.
class ScriptedProbe : public SpoolerProbe {
 public:
  // Used up from the front, one per call to Job. A base::Fail entry plays a look that failed.
  std::deque<base::Result<JobStatus>> jobs;
  // Returned unchanged by each call to Queue, unlike the job results.
  base::Result<QueueStatus> queue = QueueStatus{kStateBusy, {}, "", true, 1};
  std::vector<std::string> calls;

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
  // looks and queue are the script; exactly one of output and error is filled in, and pauses
  // counts the waits between looks.
  struct Row {
    const char* what;
    std::vector<base::Result<JobStatus>> looks;
    base::Result<QueueStatus> queue;
    std::string output, error;
    int pauses;
  };
  const QueueStatus busy{kStateBusy, {}, "", true, 1};
  const QueueStatus stopped{kStateStopped, {"paused"}, "paused", true, 1};
  // Empty detail with two reasons shows that the error message is built from the words and not
  // from detail.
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
      {"time runs out", {}, busy, "Sent (still queued after 3 s)", "", 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedProbe probe;
    // Each row gets a fresh probe and a copy of its looks, since Job removes them as it goes.
    probe.jobs.assign(row.looks.begin(), row.looks.end());
    probe.queue = row.queue;
    int pauses = 0;
    // The pause returns at once, so hardly any time passes and the look count ends the last row: 3
    // s / 500 ms = 6 pauses.
    auto r =
        FollowJob(probe, "receipt", 42, std::chrono::seconds(3), [&](std::chrono::milliseconds d) {
          EXPECT_EQ(d, std::chrono::milliseconds(500));
          ++pauses;
        });
    // The side that does not apply is compared as an empty string, so a success where an error was
    // expected fails both checks.
    EXPECT_EQ(r ? *r : std::string(), row.output);
    EXPECT_EQ(r ? std::string() : r.error().text(), row.error);
    EXPECT_EQ(pauses, row.pauses);
    // Stops here when nothing was recorded, because the next line reads the first element.
    ASSERT_FALSE(probe.calls.empty());
    EXPECT_EQ(probe.calls[0], "Job(receipt, 42)");
  }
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
