/*
 * Checks the row texts, the window's source against a real journal and hub, and the tab's cycle of
 * listings and actions against a fake source. In the tab tests the test's own thread plays the UI
 * thread: it passes invented times to Shown and drains the queue until the answer has changed the
 * tab. A latch can hold the source's calls, so that the tab can be changed or destroyed while a
 * worker is busy. The tests set the fake's list and errors without its lock, and so only while
 * none of its calls runs.
 */
#include "gui/jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "gui/test_support.h"
#include "support/latch.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace gui {
namespace {

using namespace std::chrono_literals;
using testing::DrainUntil;
using ::testing::ElementsAre;
using testing::LastingQueue;

jobs::Time At(const char* rfc3339) { return jobs::ParseTime(rfc3339).value(); }

// The job has no reason and no spooler job id, so even a sent one cannot be cancelled until a test
// gives it an id. An empty resolved stands for a job with no resolved printer recorded.
jobs::Job MakeJob(std::int64_t id, jobs::State state, std::string printer,
                  std::string resolved = "") {
  jobs::Job j;
  j.id = id;
  j.state = state;
  j.accepted = At("2026-12-16T13:03:07.250Z");
  j.command = "print";
  j.printer = std::move(printer);
  j.resolved_printer = std::move(resolved);
  j.size = 23;
  j.sha256 = std::string(64, 'a');
  return j;
}

TEST(JobsText, DotAndTooltipOfEachState) {
  struct Row {
    jobs::State state;
    const char* reason;
    DotColour colour;
    const char* tooltip;
  };
  // Only the failed row has a reason; the others check that no colon is added without one.
  const Row rows[] = {
      {jobs::State::kQueued, "", DotColour::kAmber, "queued"},
      {jobs::State::kSending, "", DotColour::kAmber, "sending"},
      {jobs::State::kSent, "", DotColour::kGreen, "sent"},
      {jobs::State::kPrinted, "", DotColour::kGreen, "printed"},
      {jobs::State::kFailed, "printer reports paper-end", DotColour::kRed,
       "failed: printer reports paper-end"},
      {jobs::State::kUnknown, "", DotColour::kGrey, "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tooltip);
    jobs::Job j = MakeJob(1, row.state, "Bar");
    j.reason = row.reason;
    EXPECT_EQ(ColourOf(row.state), row.colour);
    EXPECT_EQ(TooltipOf(j), row.tooltip);
  }
}

TEST(JobsText, SizeInBytesKilobytesAndMegabytes) {
  // The rows sit on the borders: 1023 is the last size in bytes, and 1024 * 1024 - 1 is still
  // under a megabyte but would round to "1024.0 KB".
  const std::pair<std::uint64_t, const char*> rows[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1024 * 1024 - 1, "1.0 MB"},
      {1024 * 1024, "1.0 MB"},
      {5u << 20, "5.0 MB"},
  };
  for (auto [bytes, text] : rows) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST(JobsText, TimeIsLocalWithTheDateOnlyOnAnotherDay) {
  // In a POSIX zone string the sign is reversed: "CET-1" is one hour ahead of UTC, and with no
  // summer time named the offset is the same all year.
  testsupport::ZoneScope zone("CET-1");
  const auto now = At("2026-12-16T09:00:00Z");  // 10:00 local
  struct Row {
    const char* accepted;
    const char* text;
  };
  // The first job is accepted later than now and still shows only its time, as the date alone
  // decides. 22:59:59Z is 23:59:59 local, the last second of the day before. The last row has the
  // same day of the year as now but another year, which must bring the date back.
  const Row rows[] = {
      {"2026-12-16T13:03:07.250Z", "14:03:07"},
      // Still the 15th in UTC, already the 16th here.
      {"2026-12-15T23:30:00Z", "00:30:00"},
      {"2026-12-15T22:59:59Z", "2026-12-15 23:59"},
      {"2025-12-16T13:03:07Z", "2025-12-16 14:03"},
  };
  for (const Row& row : rows) EXPECT_EQ(TimeText(At(row.accepted), now), row.text) << row.accepted;
}

TEST(JobsText, PrinterAsAskedWithWhereItResolved) {
  EXPECT_EQ(PrinterText(MakeJob(1, jobs::State::kSent, "Bar")), "Bar");
  EXPECT_EQ(PrinterText(MakeJob(1, jobs::State::kSent, "Bar", "Bar")), "Bar");
  EXPECT_EQ(PrinterText(MakeJob(1, jobs::State::kSent, "POS", "Kitchen")), "POS (Kitchen)");
  EXPECT_EQ(PrinterText(MakeJob(1, jobs::State::kSent, "", "")), "(default printer)");
  // With no printer asked for, the resolved name stands alone; brackets appear only when two
  // different names are known.
  EXPECT_EQ(PrinterText(MakeJob(1, jobs::State::kSent, "", "Front")), "Front");
}

// The window's source: the list from a real journal, the actions against a
// hub with stand-ins of the two commands, which record what they were
// asked.
class HubJobsSourceTest : public ::testing::Test {
 protected:
  void Register(const std::string& name, std::function<hub::Outcome(const hub::Params&)> fn) {
    // The wrapper notes the call before it answers, so failing calls are in asked too. asked needs
    // no lock: the source's calls block until the command has run, and the tests read it
    // afterwards.
    h.Register(name, {std::vector<std::string>{},
                      [this, name, fn](const hub::Params& p, const std::string&) {
                        asked.emplace_back(name, p);
                        return fn(p);
                      }});
  }
  void TearDown() override { rec->Uninstall(); }

  // The order of the members matters. The recorder is installed before the journal and the hub are
  // made, dir exists before the journal opens in it, and source, which refers to both h and
  // journal, comes after them and is destroyed first.
  std::shared_ptr<testsupport::LogRecorder> rec = testsupport::LogRecorder::Install();
  testsupport::TempDir dir;
  std::unique_ptr<jobs::Journal> journal = jobs::Journal::Open(
      {dir.path() / ".zanto_jobs.journal", dir.path() / ".zanto_jobs.payloads", {}, {}});
  hub::Hub h{"acme", "h1"};
  std::vector<std::pair<std::string, hub::Params>> asked;
  JobsSource source = HubJobsSource(h, *journal);
};

// The list, asked once a second while the tab is shown, is read from the
// journal: newest first, by printer as asked or resolved, and neither
// logged nor counted as a command.
TEST_F(HubJobsSourceTest, ListReadsTheJournalQuietly) {
  for (const auto& [printer, resolved] : std::vector<std::pair<std::string, std::string>>{
           {"Bar", "Bar"}, {"POS", "Kitchen"}, {"Bar", "Bar"}}) {
    auto b = journal->Begin({"escpos", printer, resolved, "", std::nullopt, "bytes"});
    ASSERT_TRUE(b);
    b->ticket->Sent("Sent");
  }
  auto all = source.list({});
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 3u);
  // The journal numbers the jobs 1, 2, 3 as they begin, so id 3 in front means newest first.
  EXPECT_EQ((*all)[0].id, 3);
  EXPECT_EQ((*all)[2].id, 1);
  // "Kitchen" is only the resolved name of the second job, whose asked name is "POS"; finding it
  // shows that both names are matched.
  auto kitchen = source.list({"Kitchen"});
  ASSERT_TRUE(kitchen);
  ASSERT_EQ(kitchen->size(), 1u);
  EXPECT_EQ((*kitchen)[0].printer, "POS");
  // Three jobs and two listings later the hub has counted no command and the recorder holds no
  // line.
  EXPECT_TRUE(h.GetStats().Commands.empty());
  EXPECT_TRUE(rec->Records().empty());
}

TEST_F(HubJobsSourceTest, ReprintAndCancelNameTheJobAndAnswerItsOutcome) {
  // Job 7 succeeds and any other id fails, so each command is seen once with each outcome.
  Register("reprint", [](const hub::Params& p) {
    if (p.at("id").as_int() != 7) return hub::Outcome::Fail("payload of job 8 is no longer kept");
    hub::Outcome out = hub::Outcome::Ok("Sent");
    // The record from which the source takes the new job's id; the text "Sent" does not contain
    // it.
    out.job = base::json::Record{{"id", std::int64_t{9}}, {"state", "sent"}};
    return out;
  });
  Register("cancel_job", [](const hub::Params& p) {
    return p.at("id").as_int() == 7 ? hub::Outcome::Ok(true)
                                    : hub::Outcome::Fail("job 8 is no longer queued");
  });
  EXPECT_EQ(source.reprint(7), (PrintedJob{9, "Sent"}));  // the new job's id
  auto r = source.reprint(8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "payload of job 8 is no longer kept");
  EXPECT_TRUE(source.cancel(7));
  auto c = source.cancel(8);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "job 8 is no longer queued");
  // The calls are in the order made: reprint 7, reprint 8, cancel 7, cancel 8.
  ASSERT_EQ(asked.size(), 4u);
  // With a key of the window's own, so that the answer names the new job.
  EXPECT_EQ(asked[0].first, "reprint");
  EXPECT_EQ(asked[0].second.at("id"), 7);
  EXPECT_THAT(std::string(asked[0].second.at("job_key").as_string()),
              ::testing::StartsWith("window-reprint-"));
  // Two reprints must not share a key, even when they follow each other at once.
  EXPECT_NE(asked[0].second.at("job_key"), asked[1].second.at("job_key"));
  // The whole parameter list is compared: a cancel carries the id and no job key.
  EXPECT_EQ(asked[3], (std::pair<std::string, hub::Params>{"cancel_job", {{"id", 8}}}));
  // Failed commands count as well: one success and one failure of each make 2.
  EXPECT_EQ(h.GetStats().Commands.at("reprint"), 2);
  EXPECT_EQ(h.GetStats().Commands.at("cancel_job"), 2);
  EXPECT_THAT(rec->Lines(), ::testing::Contains("INFO Command OK cmd=reprint total=1"));
  EXPECT_THAT(rec->Lines(),
              ::testing::Contains(
                  "ERROR Command failed cmd=cancel_job error=\"job 8 is no longer queued\""));
}

// A source that records what it is asked and answers what the test set;
// its calls run on the tab's threads.
struct FakeSource {
  // Guards the members below between the tab's worker threads and the test's thread.
  std::mutex mu;
  std::vector<JobsQuery> queries;
  std::vector<std::string> actions;  // "reprint 7", "cancel 7"
  std::vector<jobs::Job> list;
  std::optional<std::string> listError, actionError;
  std::shared_ptr<testsupport::Latch> gate;  // set: calls wait for it

  // Calls from now wait until the latch returned is counted down.
  std::shared_ptr<testsupport::Latch> Hold() {
    std::lock_guard lock(mu);
    gate = std::make_shared<testsupport::Latch>(1);
    return gate;
  }
  // Releases the calls waiting; later ones do not wait.
  void Release(const std::shared_ptr<testsupport::Latch>& held) {
    {
      // The gate is removed first, so calls that start from now on find none. Those already
      // waiting hold the latch through their own pointer and go on once it is counted down.
      std::lock_guard lock(mu);
      gate.reset();
    }
    held->count_down();
  }

  JobsSource Source() {
    JobsSource s;
    s.list = [this](const JobsQuery& q) -> base::Result<std::vector<jobs::Job>> {
      // Waits before taking mu. A call held at the gate with the lock taken would block Release,
      // which needs the lock to let it go. The error and the list are therefore read after the
      // wait, as they stand by then.
      auto g = Gate();
      std::lock_guard lock(mu);
      queries.push_back(q);
      if (listError) return base::Fail(*listError);
      std::vector<jobs::Job> out;
      for (const jobs::Job& j : list) {
        // Matches the asked or the resolved name, as the real journal's listing does.
        if (q.printer.empty() || j.printer == q.printer || j.resolved_printer == q.printer) {
          out.push_back(j);
        }
      }
      return out;
    };
    s.reprint = [this](std::int64_t id) -> base::Result<PrintedJob> {
      auto g = Gate();
      std::lock_guard lock(mu);
      actions.push_back("reprint " + std::to_string(id));
      if (actionError) return base::Fail(*actionError);
      // The new id is the old one plus 10, so the outcome's text shows which of the two it names:
      // job 2 becomes job 12.
      return PrintedJob{id + 10, "Sent"};
    };
    s.cancel = [this](std::int64_t id) -> base::Status {
      auto g = Gate();
      std::lock_guard lock(mu);
      actions.push_back("cancel " + std::to_string(id));
      if (actionError) return base::Fail(*actionError);
      return base::Ok();
    };
    return s;
  }
  std::shared_ptr<testsupport::Latch> Gate() {
    std::shared_ptr<testsupport::Latch> g;
    {
      // Only the pointer is copied under the lock; the wait itself happens outside it.
      std::lock_guard lock(mu);
      g = gate;
    }
    if (g) g->wait();
    return g;
  }
  std::vector<JobsQuery> Queries() {
    std::lock_guard lock(mu);
    return queries;
  }
  std::vector<std::string> Actions() {
    std::lock_guard lock(mu);
    return actions;
  }
};

class JobsTabTest : public ::testing::Test {
 protected:
  JobsTabTest() {
    // Newest first, as a source must answer. Job 3 alone has a resolved name that differs from the
    // asked one.
    fake.list = {MakeJob(3, jobs::State::kQueued, "POS", "Kitchen"),
                 MakeJob(2, jobs::State::kFailed, "Bar"), MakeJob(1, jobs::State::kSent, "Bar")};
    tab.Enable();
  }
  // Shows the tab at t and waits for the listing's answer.
  void ShowAndWait(std::chrono::steady_clock::time_point t) {
    const std::uint64_t before = tab.Listings();
    tab.Shown(t);
    // Fails here when t is within the period and nothing made the tab stale. Without it the wait
    // below would succeed at once, with no listing made. A failed ASSERT leaves only this helper,
    // not the test that called it.
    ASSERT_EQ(tab.Listings(), before + 1);
    ASSERT_TRUE(DrainUntil(queue, [&] { return !tab.Listing(); }));
  }
  std::vector<std::int64_t> Ids() {
    std::vector<std::int64_t> ids;
    for (const jobs::Job& j : tab.Jobs()) ids.push_back(j.id);
    return ids;
  }

  // The queue outlives the fixture because detached threads keep a pointer to it. fake comes
  // before tab, whose source refers to it.
  UiQueue& queue = LastingQueue();
  FakeSource fake;
  JobsTab tab{queue, fake.Source(), 1s};
  // An invented moment: the tests step the clock by hand and never wait for a period to pass.
  const std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::time_point{} + 1h;
};

TEST_F(JobsTabTest, ListsOnlyWhileShownAtMostOncePerPeriod) {
  JobsTab idle(queue, fake.Source());
  idle.Shown(t0);  // not enabled yet: the command set may still change
  EXPECT_EQ(idle.Listings(), 0u);

  EXPECT_FALSE(tab.Listed());
  tab.Shown(t0);
  // Two seconds are past the period, so it is the running listing that refuses. No gate is needed:
  // listing_ is cleared only when this thread drains the queue.
  tab.Shown(t0 + 2s);  // one runs: not another
  EXPECT_EQ(tab.Listings(), 1u);
  ASSERT_TRUE(DrainUntil(queue, [&] { return tab.Listed(); }));
  EXPECT_THAT(Ids(), ElementsAre(3, 2, 1));
  EXPECT_THAT(tab.FilterOptions(), ElementsAre(kAllPrinters, "Bar", "Kitchen", "POS"));

  // The period counts from the start of the last listing at t0, not from its answer.
  tab.Shown(t0 + 999ms);  // within the period
  EXPECT_EQ(tab.Listings(), 1u);
  fake.list.pop_back();
  ShowAndWait(t0 + 1s);
  EXPECT_THAT(Ids(), ElementsAre(3, 2));
  // The refused frames and the tab that was not enabled never reached the source.
  EXPECT_EQ(fake.Queries().size(), 2u);
}

TEST_F(JobsTabTest, AFailedListingSaysWhyAndKeepsTheLastJobs) {
  ShowAndWait(t0);
  // The list stays full in the fake, but a failing answer carries no jobs; the three ids below are
  // those of the first listing.
  fake.listError = "unknown command: list_jobs";
  ShowAndWait(t0 + 1s);
  EXPECT_EQ(tab.ListError(), "unknown command: list_jobs");
  EXPECT_THAT(Ids(), ElementsAre(3, 2, 1));
  fake.listError.reset();
  ShowAndWait(t0 + 2s);
  EXPECT_EQ(tab.ListError(), "");
}

TEST_F(JobsTabTest, TheFilterAsksForOnePrinterAtOnceAndDropsAStaleAnswer) {
  ShowAndWait(t0);
  // A listing for all printers is under way when the filter changes.
  auto gate = fake.Hold();
  tab.Shown(t0 + 1s);
  tab.SetFilter("Kitchen");
  EXPECT_EQ(tab.Filter(), "Kitchen");
  tab.Shown(t0 + 1s);  // still running: waits for it
  EXPECT_EQ(tab.Listings(), 2u);
  fake.Release(gate);
  ASSERT_TRUE(DrainUntil(queue, [&] { return !tab.Listing(); }));
  EXPECT_THAT(Ids(), ElementsAre(3, 2, 1));  // the old filter's answer is not shown

  // The same time at which the dropped listing started, so only the changed filter lets this one
  // begin.
  ShowAndWait(t0 + 1s);  // stale: lists within the period
  EXPECT_THAT(Ids(), ElementsAre(3));
  EXPECT_EQ(fake.Queries().back(), JobsQuery{"Kitchen"});
  // Printers seen before stay offered.
  EXPECT_THAT(tab.FilterOptions(), ElementsAre(kAllPrinters, "Bar", "Kitchen", "POS"));
  tab.SetFilter(kAllPrinters);
  ShowAndWait(t0 + 1s);
  EXPECT_EQ(fake.Queries().back(), JobsQuery{});
}

TEST_F(JobsTabTest, CancelOnlyForAJobWaitingInASpoolersQueue) {
  ShowAndWait(t0);
  EXPECT_FALSE(tab.CanReprint());
  EXPECT_FALSE(tab.CanCancel());
  struct Row {
    jobs::State state;
    std::optional<std::int64_t> spooler_job_id;
    bool cancel;
  };
  // Both conditions are needed: a sent job without a spooler id is refused, and so are a printed
  // and a failed one that still have id 41.
  const Row rows[] = {
      {jobs::State::kSent, 41, true},
      {jobs::State::kSent, std::nullopt, false},  // went straight to a printer
      {jobs::State::kQueued, std::nullopt, false},
      {jobs::State::kSending, std::nullopt, false},
      {jobs::State::kPrinted, 41, false},
      {jobs::State::kFailed, 41, false},
      {jobs::State::kUnknown, std::nullopt, false},
  };
  auto at = t0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(jobs::StateName(row.state)) + (row.spooler_job_id ? " 41" : ""));
    fake.list[0].state = row.state;
    fake.list[0].spooler_job_id = row.spooler_job_id;
    // Each row moves the time on by exactly one period, which is just enough for a new listing.
    ShowAndWait(at += 1s);
    tab.Select(3);
    EXPECT_TRUE(tab.CanReprint());
    EXPECT_EQ(tab.CanCancel(), row.cancel);
  }
  // A selected job that the listing no longer holds leaves nothing to act on.
  fake.list.erase(fake.list.begin());
  ShowAndWait(t0 + 10s);
  EXPECT_EQ(tab.Selected(), nullptr);
  EXPECT_FALSE(tab.CanReprint());
  // Reprint checks for itself, so a call without a job to act on starts no thread.
  tab.Reprint();
  EXPECT_FALSE(tab.Acting());
}

TEST_F(JobsTabTest, ReprintRunsOffTheUiThreadShowsTheOutcomeAndListsAgain) {
  ShowAndWait(t0);
  tab.Select(2);
  auto gate = fake.Hold();
  tab.Reprint();
  EXPECT_TRUE(tab.Acting());
  EXPECT_EQ(tab.Outcome(), "Reprinting job 2\u2026");
  EXPECT_FALSE(tab.CanReprint());
  EXPECT_FALSE(tab.CanCancel());
  fake.Release(gate);
  ASSERT_TRUE(DrainUntil(queue, [&] { return !tab.Acting(); }));
  EXPECT_EQ(tab.Outcome(), "Job 2 printed again as job 12: Sent");
  EXPECT_FALSE(tab.OutcomeFailed());
  EXPECT_THAT(fake.Actions(), ElementsAre("reprint 2"));
  // The new job shows at the next frame, within the period.
  fake.list.insert(fake.list.begin(), MakeJob(4, jobs::State::kSent, "Bar"));
  // The time of the first listing again: no period has passed, and only the finished action allows
  // a new one.
  ShowAndWait(t0);
  EXPECT_THAT(Ids(), ElementsAre(4, 3, 2, 1));

  fake.actionError = "payload of job 2 is no longer kept";
  // Job 2 is now third in the list and not second, but the selection is by id and still finds it.
  tab.Reprint();
  ASSERT_TRUE(DrainUntil(queue, [&] { return !tab.Acting(); }));
  EXPECT_EQ(tab.Outcome(), "Reprint of job 2 failed: payload of job 2 is no longer kept");
  EXPECT_TRUE(tab.OutcomeFailed());
}

TEST_F(JobsTabTest, CancelSaysWhetherItWorked) {
  // As made, job 3 is queued and has no spooler id, so Cancel would do nothing.
  fake.list[0].state = jobs::State::kSent;
  fake.list[0].spooler_job_id = 41;
  ShowAndWait(t0);
  tab.Select(3);
  tab.Cancel();
  EXPECT_EQ(tab.Outcome(), "Cancelling job 3\u2026");
  ASSERT_TRUE(DrainUntil(queue, [&] { return !tab.Acting(); }));
  EXPECT_EQ(tab.Outcome(), "Job 3 cancelled");
  EXPECT_FALSE(tab.OutcomeFailed());

  fake.actionError = "job 3 cannot be cancelled: it has already printed";
  // The tab has not listed again since the first cancel and still holds job 3 as sent, so a second
  // attempt reaches the source and meets the error.
  tab.Cancel();
  ASSERT_TRUE(DrainUntil(queue, [&] { return !tab.Acting(); }));
  EXPECT_EQ(tab.Outcome(),
            "Cancel of job 3 failed: job 3 cannot be cancelled: it has already printed");
  EXPECT_TRUE(tab.OutcomeFailed());
  EXPECT_THAT(fake.Actions(), ElementsAre("cancel 3", "cancel 3"));
}

TEST_F(JobsTabTest, WithoutASourceItSaysSo) {
  JobsTab bare(queue, JobsSource{});
  bare.Enable();
  bare.Shown(t0);
  // Listed turns true for a failed listing too, so this wait ends although no jobs came.
  ASSERT_TRUE(DrainUntil(queue, [&] { return bare.Listed(); }));
  EXPECT_EQ(bare.ListError(), "job history is not available");
}

TEST_F(JobsTabTest, AnAnswerAfterTheTabHasGoneIsDropped) {
  // Holds the worker until the inner scope has ended, so the answer is sure to come after the tab
  // is destroyed.
  auto gate = fake.Hold();
  {
    JobsTab gone(queue, fake.Source());
    gone.Enable();
    gone.Shown(t0);
  }
  fake.Release(gate);
  // Once the answer is in the queue, the worker has finished with fake, which the fixture is about
  // to destroy.
  ASSERT_TRUE(queue.WaitPending(60s));
  EXPECT_EQ(queue.Drain(), 1u);  // runs, and touches nothing of the gone tab
}

}  // namespace
}  // namespace gui
