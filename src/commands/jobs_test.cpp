#include "commands/jobs.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_dir.h"

namespace commands {
namespace {
using base::json::Value;
using hub::Outcome;
using hub::Params;

// A value's members as the wire reads them (answers are records).
base::json::Object Members(const Value& v) {
  return base::json::Parse(base::json::Encode(v))->as_object();
}

// The job commands over a journal of their own, with a desk that records
// what it is asked.
class JobCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jobs::Options o;
    o.path = dir / "jobs.journal";
    o.payload_dir = dir / "payloads";
    journal = jobs::Journal::Open(std::move(o));
    JobDesk desk;
    desk.reprint = [this](const jobs::Job& job, std::string bytes, const Params& request) {
      reprinted.push_back({job.id, std::move(bytes), request});
      return Outcome::Ok("Sent again");
    };
    desk.queue_of = [](const jobs::Job& job) { return "queue of " + job.printer; };
    desk.cancel = [this](const std::string& queue, std::uint32_t id) -> base::Status {
      cancelled.push_back(queue + " #" + std::to_string(id));
      if (cancel_fails) return base::Fail("the spooler said no");
      return base::Ok();
    };
    RegisterJobs(hub, *journal, std::move(desk));
  }

  // Records one escpos job for printer that ends as trace and r say.
  std::int64_t Job(const std::string& printer, printers::JobTrace trace,
                   base::Result<std::string> r, const std::string& key = "") {
    jobs::NewJob job{"escpos", printer, printer, key, std::nullopt};
    const std::string bytes = "bytes of " + printer;
    job.payload = bytes;
    job.road = jobs::Road::kSpooler;
    job.destination = "Q-" + printer;
    Outcome out = PrintAndRecord(*journal, job, true, [&](printers::JobTrace& t) {
      t = trace;
      return r;
    });
    return static_cast<std::int64_t>(Members(*out.job).at("id").as_double());
  }

  Outcome Run(const std::string& command, Params params) {
    return hub.Process(command, params, "");
  }

  struct Reprinted {
    std::int64_t id;
    std::string bytes;
    Params request;
  };
  testsupport::TempDir dir;
  std::unique_ptr<jobs::Journal> journal;
  hub::Hub hub{"acme", "h1"};
  std::vector<Reprinted> reprinted;
  std::vector<std::string> cancelled;
  bool cancel_fails = false;
};

printers::JobTrace Spooled(std::uint32_t id) {
  printers::JobTrace t;
  t.spooler_job_id = id;
  return t;
}

TEST_F(JobCommandsTest, AJobEndsAsItsDeliveryTold) {
  printers::JobTrace confirmed;
  confirmed.confirmed = true;
  printers::JobTrace still_queued = Spooled(4);
  still_queued.still_queued = true;
  struct {
    const char* name;
    printers::JobTrace trace;
    base::Result<std::string> r;
    std::string state, reason;
  } cases[] = {
      {"sent", {}, std::string("Sent"), "sent", ""},
      {"confirmed", confirmed, std::string("Sent"), "printed", ""},
      {"failed", {}, base::Fail("printer offline"), "failed", "printer offline"},
      {"failed but still in the spooler", still_queued, base::Fail("timed out"), "sent",
       "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = Job("P", c.trace, c.r);
    Outcome status = Run("job_status", {{"id", id}});
    ASSERT_FALSE(status.error);
    const auto o = Members(*status.result);
    EXPECT_EQ(o.at("state"), Value(c.state));
    if (!c.reason.empty()) {
      EXPECT_EQ(o.at("reason"), Value(c.reason));
    }
  }
}

TEST_F(JobCommandsTest, ReprintHandsTheKeptBytesAndTheRequestToTheDesk) {
  const std::int64_t id = Job("Bar", {}, std::string("Sent"));
  Outcome out = Run("reprint", {{"id", id}, {"job_key", "again-1"}});
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.result, Value("Sent again"));
  ASSERT_EQ(reprinted.size(), 1u);
  EXPECT_EQ(reprinted[0].id, id);
  EXPECT_EQ(reprinted[0].bytes, "bytes of Bar");
  EXPECT_EQ(reprinted[0].request.at("job_key"), Value("again-1"));
  // It waits in the queue of the job's printer.
  EXPECT_EQ(hub.QueueOf("reprint", {{"id", id}}).key, "queue of Bar");
  EXPECT_EQ(hub.QueueOf("reprint", {{"id", id + 100}}).key, "");

  struct {
    Params params;
    std::string error;
  } refused[] = {
      {{}, "missing required parameter: id"},
      {{{"id", 0}}, "invalid id: want a job's id, a whole number from 1"},
      {{{"id", "x"}}, "invalid id: want a job's id, a whole number from 1"},
      {{{"id", id + 100}}, "no job with id " + std::to_string(id + 100)},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.error);
    Outcome no = Run("reprint", r.params);
    ASSERT_TRUE(no.error);
    EXPECT_EQ(no.error->text(), r.error);
  }
  EXPECT_EQ(reprinted.size(), 1u);
}

TEST_F(JobCommandsTest, CancelTakesOnlyASpooledJobBack) {
  const std::int64_t spooled = Job("S", Spooled(42), std::string("Sent"));
  const std::int64_t direct = Job("D", {}, std::string("Sent"));
  const std::int64_t failed = Job("F", {}, base::Fail("jammed"));
  printers::JobTrace confirmed = Spooled(9);
  confirmed.confirmed = true;
  const std::int64_t printed = Job("P", confirmed, std::string("Sent"));
  const std::string no = " cannot be cancelled: ";
  struct {
    std::int64_t id;
    std::string error;
  } refused[] = {
      {direct, "job " + std::to_string(direct) + no +
                   "it went straight to the printer (spooler), which holds no queue to take it "
                   "from"},
      {failed, "job " + std::to_string(failed) + no + "it did not print: jammed"},
      {printed, "job " + std::to_string(printed) + no + "it has already printed"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.id);
    Outcome out = Run("cancel_job", {{"id", r.id}});
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->text(), r.error);
  }
  EXPECT_TRUE(cancelled.empty());

  // The spooler refuses: the job stays as it was.
  cancel_fails = true;
  Outcome out = Run("cancel_job", {{"id", spooled}});
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->text(), "job " + std::to_string(spooled) + ": the spooler said no");
  EXPECT_EQ(journal->Find(spooled)->state, jobs::State::kSent);

  cancel_fails = false;
  out = Run("cancel_job", {{"id", spooled}});
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.result, Value(true));
  EXPECT_EQ(base::json::Encode(*out.job),
            R"({"id":)" + std::to_string(spooled) + R"(,"state":"failed"})");
  EXPECT_EQ(cancelled, (std::vector<std::string>{"Q-S #42", "Q-S #42"}));
  EXPECT_EQ(journal->Find(spooled)->state, jobs::State::kFailed);
}

TEST_F(JobCommandsTest, AKeyAnswersItsFirstJobAndFindsItsStatus) {
  const std::int64_t id = Job("K", {}, std::string("Sent"), "order-7");
  // The same key again prints nothing and answers the first job.
  int delivered = 0;
  jobs::NewJob again{"escpos", "K", "K", "order-7", std::nullopt};
  const std::string bytes = "bytes of K";
  again.payload = bytes;
  Outcome out = PrintAndRecord(*journal, again, false, [&](printers::JobTrace&) {
    ++delivered;
    return base::Result<std::string>("Sent");
  });
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(out.result, Value("Sent"));
  EXPECT_EQ(Members(*out.job).at("id"), Value(static_cast<double>(id)));

  Outcome status = Run("job_status", {{"job_key", "order-7"}});
  ASSERT_FALSE(status.error);
  EXPECT_EQ(Members(*status.result).at("id"), Value(static_cast<double>(id)));
  Outcome unknown = Run("job_status", {{"job_key", "order-8"}});
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->kind(), base::ErrorKind::kInvalidParameter);
  Outcome neither = Run("job_status", {});
  ASSERT_TRUE(neither.error);
  EXPECT_EQ(neither.error->text(), "missing required parameter: id or job_key");
}

TEST_F(JobCommandsTest, ListJobsRefusesWhatItCannotRead) {
  Job("A", {}, std::string("Sent"));
  Job("B", {}, base::Fail("jammed"));
  Outcome failed = Run("list_jobs", {{"state", "failed"}});
  ASSERT_FALSE(failed.error);
  ASSERT_EQ(failed.result->as_array().size(), 1u);
  EXPECT_EQ(Members(failed.result->as_array()[0]).at("printer"), Value("B"));
  struct {
    Params params;
    std::string error;
  } refused[] = {
      {{{"state", "lost"}},
       "invalid state: lost (accepted: queued, sending, sent, printed, failed, unknown)"},
      {{{"since", "yesterday"}}, "invalid since: want an RFC 3339 time, e.g. 2026-12-16T13:03:07Z"},
      {{{"limit", 0}}, "invalid limit: want a whole number from 1 to 500"},
      {{{"limit", 501}}, "invalid limit: want a whole number from 1 to 500"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.error);
    Outcome out = Run("list_jobs", r.params);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->text(), r.error);
  }
}

// The hub's own desk prints a job again through the hook its command
// registered, and queues it where that hook says.
TEST(HubJobDeskTest, ReprintGoesThroughTheCommandsOwnHook) {
  testsupport::TempDir dir;
  jobs::Options o;
  o.path = dir / "jobs.journal";
  o.payload_dir = dir / "payloads";
  auto journal = jobs::Journal::Open(std::move(o));
  hub::Hub hub("acme", "h1");
  std::vector<hub::KeptJob> kept;
  hub::CommandMeta escpos;
  escpos.run = [](const Params&, const std::string&) { return Outcome::Ok("Sent"); };
  escpos.reprint = hub::Reprint{[](const hub::KeptJob& job) {
                                  return hub::JobQueue{"socket " + job.printer, job.printer, {}};
                                },
                                [&](const hub::KeptJob& job, const Params& request) {
                                  kept.push_back(job);
                                  return Outcome::Ok(request.at("wait"));
                                }};
  hub.Register("escpos", std::move(escpos));
  RegisterJobs(hub, *journal, HubJobDesk(hub));

  const std::string bytes = "\x1b@receipt";
  const auto job = [&](const char* command) {
    jobs::NewJob j{command, "Bar", "Bar", "", std::nullopt};
    j.payload = bytes;
    PrintAndRecord(*journal, j, false,
                   [](printers::JobTrace&) { return base::Result<std::string>("Sent"); });
    return journal->List({})[0].id;
  };
  const std::int64_t id = job("escpos");
  EXPECT_EQ(hub.QueueOf("reprint", {{"id", id}}).key, "socket Bar");
  Outcome out = hub.Process("reprint", {{"id", id}, {"wait", 5}}, "");
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.result, Value(5));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, id);
  EXPECT_EQ(kept[0].printer, "Bar");
  EXPECT_EQ(kept[0].bytes, bytes);

  // A job of a command that does not (or no longer) print.
  const std::int64_t other = job("print");
  Outcome no = hub.Process("reprint", {{"id", other}}, "");
  ASSERT_TRUE(no.error);
  EXPECT_EQ(no.error->text(),
            "job " + std::to_string(other) + " cannot be printed again: print does not print");
  EXPECT_EQ(kept.size(), 1u);
}

}  // namespace
}  // namespace commands
