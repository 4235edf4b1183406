/*
 * Drives jobs::Journal through its public calls on real files in a temporary folder, and checks
 * both what it answers and what it leaves on disk. The fixture holds the options and a clock that
 * moves only when a test moves it. A typical test sets its limits, opens a journal, begins jobs
 * and ends their tickets, then closes the journal and opens it again on the same paths. Damage is
 * done by rewriting files between two openings, and a log recorder catches the warnings. Ids count
 * from 1 in an empty folder and the checks name jobs by number, so adding or moving a Begin
 * changes the numbers expected after it.
 */
#include "jobs/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "base/files.h"
#include "jobs/sha256.h"
#include "support/eventually.h"
#include "support/latch.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using jobs::Job;
using jobs::Journal;
using jobs::NewJob;
using jobs::Road;
using jobs::State;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using testsupport::ReadAll;
using testsupport::WriteAll;

// Splits at line feeds without adding an empty last entry: "a\nb\n" gives a and b. Text after the
// last line feed still counts as a line, so an unfinished tail is not hidden from the checks.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// Keeps the order of the list it is given, so comparing the result checks the sorting as well as
// which jobs are there.
std::vector<std::int64_t> Ids(const std::vector<Job>& jobs) {
  std::vector<std::int64_t> out;
  for (const Job& j : jobs) out.push_back(j.id);
  return out;
}

class JournalTest : public ::testing::Test {
 protected:
  JournalTest() {
    options.path = dir / ".zanto_jobs.journal";
    options.payload_dir = dir / ".zanto_jobs.payloads";
    // The callback holds the fixture's address, so a journal must not outlive the fixture; the
    // tests keep theirs in local variables. The clock is atomic because journal calls may come
    // from several threads at once.
    options.now = [this] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(clock_ms.load()));
    };
  }

  // Hands over the options as they stand now, so limits and paths have to be set before this call.
  std::unique_ptr<Journal> Open() { return Journal::Open(options); }

  // An empty key makes an unkeyed job. The payload is passed on as a view, so the caller keeps its
  // bytes alive until Begin has returned.
  static NewJob Receipt(std::string_view payload, std::string key = {}) {
    return NewJob{"escpos", "kitchen", "kitchen", std::move(key), std::nullopt, payload};
  }

  // A job that was sent, returned as recorded.
  static Job Print(Journal& j, std::string_view payload, std::string key = {}) {
    auto b = j.Begin(Receipt(payload, std::move(key)));
    EXPECT_TRUE(b && b->is_new());
    b->ticket->Sending(Road::kSocket, "127.0.0.1:9100");
    b->ticket->Sent("Sent");
    // Looked up after Sent, so that the result holds the final state. This needs limits that keep
    // the newest job, as the result of Find is used unchecked.
    return *j.Find(b->ticket->id());
  }

  // Every line of the journal file is JSON.
  void ExpectEveryLineParses() {
    const std::string text = ReadAll(options.path);
    // ASSERT leaves only this helper, not the calling test. It has to come first because back() on
    // an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    for (const auto& line : Lines(text)) EXPECT_TRUE(base::json::Parse(line)) << line;
  }

  testsupport::TempDir dir;
  std::atomic<std::int64_t> clock_ms{1797426187000};  // 2026-12-16T13:03:07Z
  jobs::Options options;
};

TEST_F(JournalTest, RecordsAJobFromAcceptedToSentAndKeepsItAcrossReopening) {
  Job recorded;
  {
    auto j = Open();
    auto b = j->Begin(NewJob{"print", "bar", "Epson", "k-1", std::nullopt, "\x1b@hello"});
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->is_new());
    EXPECT_EQ(b->job.id, 1);
    EXPECT_EQ(b->job.state, State::kQueued);
    // ESC, @ and the five letters of hello. The hex escape ends at @, which is not a hex digit.
    EXPECT_EQ(b->job.size, 7u);
    EXPECT_EQ(b->job.sha256, jobs::Sha256Hex("\x1b@hello"));
    // Written before Begin returns, before anything is sent.
    EXPECT_THAT(ReadAll(options.path), HasSubstr(R"("id":1,"state":"queued")"));
    // Puts the end of the job a second and a half after its acceptance, so the check on finished
    // cannot pass with the time at which the job was accepted.
    clock_ms += 1500;
    b->ticket->Sending(Road::kSpooler, "Epson");
    EXPECT_EQ(j->Find(1)->state, State::kSending);
    b->ticket->Printed("Sent", 12);
    b->ticket->Failed("too late");  // the job has ended: ignored
    recorded = *j->Find(1);
    EXPECT_EQ(recorded.state, State::kPrinted);
    EXPECT_EQ(recorded.finished, jobs::Time(std::chrono::milliseconds(clock_ms.load())));
    EXPECT_EQ(recorded.spooler_job_id, 12);
    EXPECT_EQ(recorded.road, Road::kSpooler);
    EXPECT_EQ(recorded.reason, "");
  }
  auto j = Open();
  EXPECT_EQ(j->Find(1), recorded);
  EXPECT_EQ(j->FindByKey("k-1"), recorded);
  // The returned ticket is dropped at once, so job 2 ends unsent; only its number matters here.
  EXPECT_EQ(j->Begin(Receipt("x"))->job.id, 2);
  ExpectEveryLineParses();
}

TEST_F(JournalTest, JobsCutOffByAStopBecomeUnknownAndThatIsWritten) {
  {
    auto j = Open();
    auto queued = j->Begin(Receipt("a"));
    auto sending = j->Begin(Receipt("b"));
    sending->ticket->Sending(Road::kSocket, "127.0.0.1:9100");
    auto sent = j->Begin(Receipt("c"));
    sent->ticket->Sent("Sent");
    // The hub stops here: the tickets never end. Their journal is left as
    // a killed process leaves it.
    WriteAll(dir / "copy", ReadAll(options.path));
  }
  // Leaving the block dropped the tickets of jobs 1 and 2, which ends those jobs in the journal.
  // The copy was taken before that, so it has to replace the file only now, after the journal has
  // closed.
  fs::rename(dir / "copy", options.path);
  clock_ms += 60000;
  const jobs::Time reopened(std::chrono::milliseconds(clock_ms.load()));
  for (int round = 0; round < 2; ++round) {
    auto j = Open();
    // Job 1 was only queued, yet it comes back as unknown. A ticket dropped while queued in a
    // running process gives a failed job instead.
    EXPECT_EQ(j->Find(1)->state, State::kUnknown);
    EXPECT_EQ(j->Find(2)->state, State::kUnknown);
    EXPECT_EQ(j->Find(3)->state, State::kSent);
    // The second opening reads the state written by the first.
    EXPECT_EQ(j->Find(2)->finished, reopened);
    // If the first opening had changed the states only in memory, the second would stamp its own
    // time, a minute later, and the check on finished would fail.
    clock_ms += 60000;
  }
}

// The state at the moment of the drop decides the end: a job still queued fails with a reason,
// while one already sending becomes unknown, since part of it may have gone out.
TEST_F(JournalTest, ATicketDroppedUnfinishedEndsItsJob) {
  auto j = Open();
  { auto b = j->Begin(Receipt("a")); }
  {
    auto b = j->Begin(Receipt("b"));
    b->ticket->Sending(Road::kDevice, "/dev/usb/lp0");
  }
  EXPECT_EQ(j->Find(1)->state, State::kFailed);
  EXPECT_EQ(j->Find(1)->reason, "the job ended before it was sent");
  EXPECT_EQ(j->Find(2)->state, State::kUnknown);
}

TEST_F(JournalTest, ATornLastLineIsDroppedAndCutOff) {
  // The first two tails have no line feed and the third has one. All three count as torn because
  // the reader goes by position: an unreadable line is torn when nothing follows it.
  struct Case {
    const char* name;
    std::string tail;
  } cases[] = {
      {"half a line", R"({"id":3,"state":"sen)"},
      {"zeros", std::string(300, '\0')},
      {"a whole line that is not a record", "{\"id\":3,\"state\"\n"},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty folder, so that neither records nor ids carry over; the
    // checks below count on jobs 1 and 2 being the first.
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    {
      auto j = Open();
      Print(*j, "a");
      Print(*j, "b");
    }
    const std::string good = ReadAll(options.path);
    WriteAll(options.path, good + c.tail);
    auto recorder = testsupport::LogRecorder::Install();
    {
      auto j = Open();
      EXPECT_EQ(j->Find(2)->state, State::kSent) << c.name;
      // Written again without it.
      EXPECT_THAT(ReadAll(options.path), Not(HasSubstr(c.tail))) << c.name;
      ExpectEveryLineParses();
      // Two of the tails mention id 3, but a line that does not parse cannot raise the next id, so
      // 3 is still free.
      EXPECT_EQ(j->Begin(Receipt("c"))->job.id, 3) << c.name;
    }
    recorder->Uninstall();
    EXPECT_THAT(recorder->Lines(), ElementsAre(HasSubstr("WARN Job journal torn line dropped")));
    auto j = Open();
    EXPECT_EQ(j->Find(3)->state, State::kFailed) << c.name;  // its ticket was dropped unsent
  }
}

// The files beside the journal whose names start with ".zanto_jobs.journal.unreadable-".
std::vector<fs::path> SetAside(const fs::path& dir) {
  // Directory order is unspecified, so callers first check that there is exactly one entry and
  // then use aside[0].
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".zanto_jobs.journal.unreadable-")) {
      aside.push_back(e.path());
    }
  }
  return aside;
}

TEST_F(JournalTest, DamagedLinesAreSetAsideOneByOneAndEveryGoodRecordIsKept) {
  const std::string header = R"({"format":"zanto-jobs","version":1,"next_id":5})";
  // Size, hash, command and resolved printer are those of Receipt("r"). They must match, because
  // Begin with the same key and a different job is refused instead of being answered from the
  // record.
  const auto record = [](int id, const char* key) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"state":"sent","accepted":"2026-12-16T13:03:07Z","command":"escpos",)"
           R"("resolved_printer":"kitchen","size":1,"sha256":")" +
           jobs::Sha256Hex("r") + R"(","job_key":")" + key + R"("})";
  };
  // The header promises 5, but record 7 raises the next id to 8, the larger of the two. That is
  // why each case expects 8.
  const std::string a = record(3, "order-a"), b = record(7, "order-b");
  // Names id 9 but does not parse, so the 9 is not counted. The overlong line below is not even
  // given to the parser, so its 12 does not count either.
  const std::string nuls = R"({"id":9)" + std::string(40, '\0') + "}";
  const std::string long_line = "{\"id\":12,\"x\":\"" + std::string(300 * 1024, 'x') + "\"}";
  struct Case {
    const char* name;
    std::string content;
    std::string lines;  // as the WARN names them (quoted when it has a space)
    std::int64_t next_id;
  } cases[] = {
      {"a bad line inside", header + "\n" + a + "\nnot json\n" + b + "\n", "3", 8},
      {"a garbage first line", "hello world\n" + a + "\n" + b + "\n", "1", 8},
      {"foreign JSON first", "{\"a\":1}\n" + a + "\n" + b + "\n", "1", 8},
      {"NULs inside", header + "\n" + a + "\n" + nuls + "\n" + b + "\n", "3", 8},
      {"a header later on", a + "\n" + header + "\n" + b + "\n", "2", 8},
      {"a line too long to be a record", a + "\n" + long_line + "\n" + b + "\n", "2", 8},
      {"two bad lines", a + "\n{\n" + b + "\n]\n" + a + "\n", "\"2, 4\"", 8},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    WriteAll(options.path, c.content);
    auto recorder = testsupport::LogRecorder::Install();
    auto j = Open();
    recorder->Uninstall();
    // In the last case record 3 stands in the file twice and is listed once, because a later line
    // replaces an earlier one with the same id.
    EXPECT_EQ(Ids(j->List({})), (std::vector<std::int64_t>{7, 3})) << c.name;
    // The keys of the good records still hold.
    for (const char* key : {"order-a", "order-b"}) {
      NewJob again = Receipt("r", key);
      EXPECT_FALSE(j->Begin(again)->is_new()) << c.name << " " << key;
    }
    // The keyed calls above were answered from the records and used up no number, so this is the
    // first id given out after the opening.
    EXPECT_EQ(j->Begin(Receipt("x"))->job.id, c.next_id) << c.name;
    const auto aside = SetAside(dir.path());
    ASSERT_THAT(aside, SizeIs(1)) << c.name;
    EXPECT_EQ(ReadAll(aside[0]), c.content) << c.name;  // the file as it was, for a human
    EXPECT_THAT(recorder->Lines(), ElementsAre(HasSubstr("WARN Job journal lines set aside path=" +
                                                         base::files::PathToUtf8(options.path) +
                                                         " lines=" + c.lines + " saved_as=")))
        << c.name;
    EXPECT_TRUE(j->stats().writable) << c.name;
    ExpectEveryLineParses();
  }
}

// The header has this format's name with another version, so the reader takes no jobs from the
// file and reads it only for its ids.
TEST_F(JournalTest, AJournalOfAnotherVersionIsSetAsideWhole) {
  const std::string content = R"({"format":"zanto-jobs","version":2,"next_id":9})"
                              "\n"
                              R"({"id":3,"state":"sent"})"
                              "\n";
  WriteAll(options.path, content);
  auto recorder = testsupport::LogRecorder::Install();
  auto j = Open();
  recorder->Uninstall();
  EXPECT_THAT(j->List({}), SizeIs(0));
  // The record alone would give 4, one above its id 3; the header's next_id of 9 is larger and
  // wins.
  EXPECT_EQ(j->Begin(Receipt("x"))->job.id, 9);
  const auto aside = SetAside(dir.path());
  ASSERT_THAT(aside, SizeIs(1));
  EXPECT_EQ(ReadAll(aside[0]), content);
  EXPECT_THAT(recorder->Lines(), ElementsAre(HasSubstr("WARN Job journal set aside path=")));
}

TEST_F(JournalTest, IdsNeverGoBackWhenTheJournalIsTruncatedOrReplaced) {
  std::string early;
  {
    auto j = Open();
    Print(*j, "one");
    early = ReadAll(options.path);  // a copy from when only job 1 was in it
    for (int i = 0; i < 4; ++i) Print(*j, "more");
  }
  struct Case {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"emptied", [&] { WriteAll(options.path, ""); }},
      {"removed", [&] { fs::remove(options.path); }},
      {"an older copy put back", [&] { WriteAll(options.path, early); }},
  };
  // Jobs 1 to 5 exist by now, and each case prints one more: 6, 7 and 8. An empty or missing file
  // names no id, and the old copy knows only job 1, so the numbers have to come from a mark kept
  // outside the journal file.
  std::int64_t last = 5;
  for (const auto& c : cases) {
    c.damage();
    auto j = Open();
    const std::int64_t id = Print(*j, "after").id;
    EXPECT_EQ(id, last + 1) << c.name;
    last = id;
  }
}

TEST_F(JournalTest, IdsAreNeverReusedAfterCompactionAndRestart) {
  options.limits.max_jobs = 2;
  options.compact_threshold = 0;  // compact as soon as half the file is stale
  {
    auto j = Open();
    for (int i = 0; i < 10; ++i) Print(*j, "job " + std::to_string(i));
    EXPECT_GT(j->stats().compactions, 1u);
    EXPECT_EQ(Ids(j->List({})), (std::vector<std::int64_t>{10, 9}));
    // One snapshot serves both checks, so the two byte counts belong to the same moment.
    const auto s = j->stats();
    // Stale lines may take up no more room than live ones, which bounds the file at twice the live
    // bytes.
    EXPECT_LE(s.file_bytes, 2 * s.live_bytes);
    EXPECT_EQ(s.file_bytes, fs::file_size(options.path));
  }
  {
    // Even when the newest jobs are gone from the file, and only the
    // header holds the mark.
    auto j = Open();
    ExpectEveryLineParses();
    EXPECT_EQ(Print(*j, "next").id, 11);
  }
  const std::string text = ReadAll(options.path);
  // The header is one above job 11, which was printed in the block before, so the mark was written
  // again after that id had been given out.
  EXPECT_THAT(Lines(text)[0], R"({"format":"zanto-jobs","version":1,"next_id":12})");
  auto j = Open();
  EXPECT_EQ(Print(*j, "after").id, 12);
}

TEST_F(JournalTest, KeepsAtMostMaxJobsButNeverAJobInProgress) {
  options.limits.max_jobs = 3;
  auto j = Open();
  auto first = j->Begin(Receipt("running"));
  for (int i = 0; i < 5; ++i) Print(*j, "done " + std::to_string(i), "key-" + std::to_string(i));
  // Job 1 is running and stays; of the others the newest two.
  EXPECT_EQ(Ids(j->List({})), (std::vector<std::int64_t>{6, 5, 1}));
  // This key belonged to job 2, the oldest finished job; a job that is dropped takes its key with
  // it.
  EXPECT_FALSE(j->FindByKey("key-0"));
  // Once ended, job 1 loses its protection and is the oldest of all, so the next job, 7, pushes it
  // out.
  first->ticket->Sent("Sent");
  Print(*j, "more");
  EXPECT_EQ(Ids(j->List({})), (std::vector<std::int64_t>{7, 6, 5}));
  // A forgotten key is free again.
  EXPECT_TRUE(j->Begin(Receipt("other", "key-0"))->is_new());
}

TEST_F(JournalTest, DropsJobsOlderThanMaxAge) {
  // Job 1 is accepted on day 0, job 2 on day 20 and job 3 on day 31. By then job 1 is 31 days old
  // and over the limit, while job 2 is only 11.
  options.limits.max_age = std::chrono::hours(24 * 30);
  {
    auto j = Open();
    Print(*j, "old", "old-key");
    clock_ms += std::chrono::duration_cast<std::chrono::milliseconds>(24h * 20).count();
    Print(*j, "younger");
    clock_ms += std::chrono::duration_cast<std::chrono::milliseconds>(24h * 11).count();
    // Job 1 is already too old here but still has its payload: time passing drops nothing until
    // another job comes in.
    EXPECT_TRUE(j->Payload(1));
    Print(*j, "new");
    EXPECT_EQ(Ids(j->List({})), (std::vector<std::int64_t>{3, 2}));
    EXPECT_FALSE(j->FindByKey("old-key"));
    EXPECT_FALSE(j->Payload(1));
    ASSERT_TRUE(j->Sync());  // the flusher's removals done
    EXPECT_FALSE(fs::exists(options.payload_dir / "1.bin"));
  }
  // At opening too.
  clock_ms += std::chrono::duration_cast<std::chrono::milliseconds>(24h * 20).count();
  // It is day 51 now: job 2 is 31 days old and goes, job 3 is 20 days old and stays.
  auto j = Open();
  EXPECT_EQ(Ids(j->List({})), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(Print(*j, "again").id, 4);
}

TEST_F(JournalTest, KeepsPayloadsWithinTheirBounds) {
  // The newest payloads are kept as long as they fit. With a bound of 10 bytes, jobs 5 and 4 take
  // 8 and job 3 would make it 12. A single payload of 12 bytes is not kept at all, and it does not
  // push out the smaller one before it.
  struct Case {
    const char* name;
    std::size_t jobs;
    std::uint64_t bytes;
    std::vector<std::string> payloads;
    std::vector<std::int64_t> kept;
  } cases[] = {
      {"by count", 3, 1000, {"aaaa", "bbbb", "cccc", "dddd", "eeee"}, {3, 4, 5}},
      {"by bytes", 200, 10, {"aaaa", "bbbb", "cccc", "dddd", "eeee"}, {4, 5}},
      {"too large to keep", 200, 10, {"aaaa", "bbbbbbbbbbbb"}, {1}},
      {"count off", 0, 1000, {"aaaa"}, {}},
      {"bytes off", 200, 0, {"aaaa"}, {}},
  };
  for (const auto& c : cases) {
    // Removes the folder itself as well, so the journal has to open without one. The journal of
    // the previous case is closed by now, as it lives inside the loop body.
    fs::remove_all(dir.path());
    options.limits.payload_jobs = c.jobs;
    options.limits.payload_bytes = c.bytes;
    auto j = Open();
    for (const auto& p : c.payloads) Print(*j, p);
    ASSERT_TRUE(j->Sync());  // the payload files are written and removed by now
    std::vector<std::int64_t> kept;
    for (std::int64_t id = 1; id <= static_cast<std::int64_t>(c.payloads.size()); ++id) {
      auto p = j->Payload(id);
      if (p) {
        EXPECT_EQ(*p, c.payloads[id - 1]) << c.name;
        kept.push_back(id);
      } else {
        EXPECT_EQ(p.error().text(), "payload of job " + std::to_string(id) + " is not kept");
        EXPECT_EQ(p.error().kind(), base::ErrorKind::kNotFound);
        EXPECT_FALSE(fs::exists(options.payload_dir / (std::to_string(id) + ".bin"))) << c.name;
      }
    }
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(j->stats().kept_payloads, c.kept.size()) << c.name;
    // With nothing to keep, not even an empty payload folder may appear.
    if (c.kept.empty()) {
      EXPECT_FALSE(fs::exists(options.payload_dir)) << c.name;
    }
  }
}

TEST_F(JournalTest, KeptPayloadsOutliveRestartsAndAreCheckedWhenRead) {
  {
    auto j = Open();
    for (const char* p : {"one", "two", "three"}) Print(*j, p);
  }
  // No job has the number 9, so this file is removed at opening. The text file below does not have
  // the name of a payload and has to stay.
  WriteAll(options.payload_dir / "9.bin", "no such job");
  WriteAll(options.payload_dir / "notes.txt", "not ours");
  options.limits.payload_jobs = 2;  // fewer than before
  auto j = Open();
  EXPECT_FALSE(j->Payload(1));
  ASSERT_TRUE(j->Sync());  // the flusher's removals done
  EXPECT_FALSE(fs::exists(options.payload_dir / "1.bin"));
  EXPECT_FALSE(fs::exists(options.payload_dir / "9.bin"));
  EXPECT_TRUE(fs::exists(options.payload_dir / "notes.txt"));
  EXPECT_EQ(*j->Payload(2), "two");
  // As long as the original "three", so comparing sizes would not notice the change; the content
  // itself has to be checked.
  WriteAll(options.payload_dir / "3.bin", "thre3");
  EXPECT_EQ(j->Payload(3).error().text(), "payload of job 3 is damaged");
  EXPECT_EQ(j->Payload(99).error().kind(), base::ErrorKind::kNotFound);
}

// Twenty callers with one key at once, on a key no job has and on one whose
// job failed with nothing sent: one gets the new job and sends it, every
// other waits for it and answers what it answered.
TEST_F(JournalTest, OfConcurrentBeginsWithOneKeyExactlyOneIsNew) {
  auto j = Open();
  // The last argument says that nothing was sent, which leaves the key open for another try.
  // Without it, all twenty callers would get this failure as their answer.
  j->Begin(Receipt("receipt", "failed-1"))->ticket->Failed("refused", "", true);
  for (const char* key : {"order-1", "failed-1"}) {
    constexpr int kCallers = 20;
    testsupport::Latch all_started(kCallers);
    std::atomic<int> fresh{0};
    std::vector<std::future<std::pair<jobs::Answer, std::int64_t>>> answers;
    for (int i = 0; i < kCallers; ++i) {
      // The launch policy is needed: a deferred call would run inside get(), and the caller with
      // the new job would wait forever for others that had not started. The references captured
      // here stay valid because each future is waited for before the loop body ends.
      answers.push_back(std::async(std::launch::async, [&] {
        all_started.count_down();
        auto b = j->Begin(Receipt("receipt", key));
        EXPECT_TRUE(b);
        // A caller that is not new gets here only after the winner's job has ended, so its answer
        // is already the final one.
        if (!b->is_new()) return std::pair(jobs::AnswerOf(b->job), b->job.id);
        ++fresh;
        all_started.wait();  // the others are on their way meanwhile
        b->ticket->Sending(Road::kSocket, "127.0.0.1:9100");
        b->ticket->Sent("Sent");
        return std::pair(jobs::Answer{"Sent", std::nullopt}, b->job.id);
      }));
    }
    std::set<std::int64_t> ids;
    for (auto& a : answers) {
      auto [answer, id] = a.get();
      EXPECT_EQ(answer, (jobs::Answer{"Sent", std::nullopt})) << key;
      ids.insert(id);
    }
    EXPECT_EQ(fresh.load(), 1) << key;
    EXPECT_THAT(ids, SizeIs(1)) << key;
  }
  EXPECT_THAT(j->List({}), SizeIs(3));  // the failed job, its retry, order-1
}

TEST_F(JournalTest, ASecondBeginWaitsForTheFirstAndAnswersWhatItAnswered) {
  auto j = Open();
  auto first = j->Begin(Receipt("receipt", "order-2"));
  ASSERT_TRUE(first->is_new());
  auto second =
      std::async(std::launch::async, [&] { return j->Begin(Receipt("receipt", "order-2")); });
  // Goes on only once the second caller is really waiting. Otherwise the first job could end
  // before the second Begin, and the test would pass without any wait.
  ASSERT_TRUE(testsupport::Eventually([&] { return j->waiting() == 1; }));
  first->ticket->Sending(Road::kSocket, "127.0.0.1:9100");
  EXPECT_EQ(j->waiting(), 1u);  // still sending: still waiting
  // Does not say that nothing was sent, so the waiting caller gets this error as its answer and
  // not a new job to try again.
  first->ticket->Failed("dial tcp 127.0.0.1:9100: connection refused");
  auto b = second.get();
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->is_new());
  EXPECT_EQ(jobs::AnswerOf(b->job),
            (jobs::Answer{"", "dial tcp 127.0.0.1:9100: connection refused"}));
}

TEST_F(JournalTest, AKeyUsedForAnotherJobIsRefused) {
  auto j = Open();
  Print(*j, "receipt", "order-3");
  const std::string refused = R"(job key "order-3" was used for another job)";
  // Each variant differs from the recorded job in one point: resolved printer, reprinted job or
  // command, and in the list below also the payload. Any one of them is enough for a refusal.
  NewJob other_printer = Receipt("receipt", "order-3");
  other_printer.resolved_printer = "bar";
  NewJob reprint = Receipt("receipt", "order-3");
  reprint.reprint_of = 1;
  NewJob other_command = Receipt("receipt", "order-3");
  other_command.command = "print";
  for (const NewJob& nj :
       {Receipt("another receipt", "order-3"), other_printer, reprint, other_command}) {
    auto b = j->Begin(nj);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().text(), refused);
  }
  // The printer as asked is not part of the job: an alias of the same
  // printer is the same job.
  NewJob alias = Receipt("receipt", "order-3");
  alias.printer = "the kitchen alias";
  EXPECT_FALSE(j->Begin(alias)->is_new());
  auto bad = j->Begin(Receipt("receipt", "tab\tkey"));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), HasSubstr("1 to 128 printable ASCII"));
}

TEST_F(JournalTest, AKeyCutOffByAStopIsNotPrintedAgain) {
  {
    auto j = Open();
    auto b = j->Begin(Receipt("receipt", "order-4"));
    b->ticket->Sending(Road::kSocket, "127.0.0.1:9100");
    WriteAll(dir / "copy", ReadAll(options.path));  // as kill -9 leaves it
  }
  fs::rename(dir / "copy", options.path);
  auto j = Open();
  // The same key and the same receipt, yet nothing new to print: the old job is returned with its
  // state unknown, and its answer is an error that points to a reprint.
  auto b = j->Begin(Receipt("receipt", "order-4"));
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->is_new());
  EXPECT_EQ(jobs::AnswerOf(b->job).error,
            R"(job 1 with key "order-4" was cut off while sending; its state is unknown: use )"
            "reprint to print it again");
  // A reprint is another job: it may carry a key of its own.
  NewJob reprint = Receipt("receipt", "order-4-again");
  reprint.reprint_of = 1;
  auto again = j->Begin(reprint);
  EXPECT_TRUE(again->is_new());
  EXPECT_EQ(again->job.reprint_of, 1);
}

TEST_F(JournalTest, ListsNewestFirstByPrinterStateAndTime) {
  auto j = Open();
  for (int i = 1; i <= 6; ++i) {
    // Kept in a variable so that the bytes live until Begin has run; Receipt takes only a view of
    // them.
    const std::string payload = "r" + std::to_string(i);
    NewJob nj = Receipt(payload);
    nj.printer = i % 2 ? "kitchen" : "bar-alias";
    nj.resolved_printer = i % 2 ? "kitchen" : "bar";
    auto b = j->Begin(nj);
    if (i % 3 == 0) {
      b->ticket->Failed("out of paper");
    } else {
      b->ticket->Sent("Sent");
    }
    clock_ms += 1000;
  }
  // Job i is accepted i - 1 seconds after the start, and the clock now stands at 6 seconds. Four
  // seconds back is second 2, exactly when job 3 came in, so the case below also shows that since
  // includes its own moment.
  const jobs::Time t3(std::chrono::milliseconds(clock_ms.load() - 4000));
  struct Case {
    const char* name;
    jobs::Query q;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"all", {}, {6, 5, 4, 3, 2, 1}},
      {"printer as asked", {.printer = "bar-alias"}, {6, 4, 2}},
      {"printer as resolved", {.printer = "bar"}, {6, 4, 2}},
      {"state", {.state = State::kFailed}, {6, 3}},
      {"since", {.since = t3}, {6, 5, 4, 3}},
      {"limit", {.limit = 2}, {6, 5}},
      {"limit 0 is one", {.limit = 0}, {6}},
      {"all filters", {.printer = "kitchen", .state = State::kSent, .since = t3}, {5}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ids(j->List(c.q)), c.ids) << c.name;
}

TEST_F(JournalTest, ListReturnsAtMost500) {
  auto j = Open();
  // More jobs than one listing returns, so that the cap and not the number of jobs sets the size
  // of the result.
  for (int i = 0; i < 510; ++i) Print(*j, "r");
  EXPECT_THAT(j->List({.limit = 10000}), SizeIs(jobs::kMaxList));
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenRefusesKeyedJobsAndTakesOthers) {
  WriteAll(dir / "file", "a file where the journal's folder should be");
  // A regular file stands where a folder is needed, so opening fails for each user. Taking away
  // permissions would not stop a test that runs as root.
  options.path = dir / "file" / ".zanto_jobs.journal";
  auto recorder = testsupport::LogRecorder::Install();
  auto j = Open();
  auto keyed = j->Begin(Receipt("receipt", "order-5"));
  ASSERT_FALSE(keyed);
  EXPECT_THAT(keyed.error().text(), testing::StartsWith("the job journal cannot be written: open " +
                                                        base::files::PathToUtf8(options.path)));
  // A refused job must leave no trace, or a later try with the same key would find a job that
  // never ran.
  EXPECT_FALSE(j->FindByKey("order-5"));
  // Unkeyed jobs promise nothing: they go on, and the failure is logged
  // once (a minute).
  Print(*j, "receipt");
  // The second unkeyed job fails to be written as well; it is there to show that the error is not
  // logged again.
  Print(*j, "receipt");
  recorder->Uninstall();
  EXPECT_FALSE(j->stats().writable);
  EXPECT_THAT(j->WriteError().value_or(""),
              testing::StartsWith("the job journal cannot be written: "));
  // (The flusher may also have warned that the id mark was not written.)
  EXPECT_EQ(std::ranges::count_if(recorder->Lines(),
                                  [](const std::string& l) {
                                    return l.find("ERROR Job journal write failed") !=
                                           std::string::npos;
                                  }),
            1);
}

TEST_F(JournalTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  fs::create_directories(options.path);  // there, but not readable as a file
  auto recorder = testsupport::LogRecorder::Install();
  auto j = Open();
  recorder->Uninstall();
  // The reader reports a directory as a read failure, not as a missing file. A missing file would
  // count as an empty journal, and new records would then be written to this path.
  EXPECT_THAT(j->Begin(Receipt("receipt", "order-6")).error().text(),
              HasSubstr("the job journal cannot be written: read "));
  EXPECT_TRUE(fs::is_directory(options.path));
  EXPECT_THAT(recorder->Lines(), ElementsAre(HasSubstr("ERROR Job journal unreadable")));
}

TEST_F(JournalTest, TextsBeyondTheBoundsAreRefusedBeforeTheyAreRecorded) {
  auto j = Open();
  // One byte over the bound. The job at the end of the test has exactly kMaxField bytes and is
  // accepted, so both sides of the limit are covered.
  const std::string huge(jobs::kMaxField + 1, 'n');
  NewJob printer = Receipt("r");
  printer.printer = huge;
  NewJob resolved = Receipt("r");
  resolved.resolved_printer = huge;
  NewJob destination = Receipt("r");
  destination.road = Road::kSocket;
  destination.destination = huge;
  NewJob option = Receipt("r");
  option.options["font"] = base::json::Value(huge);
  struct Case {
    // Refers to the jobs above without copying them, so they have to stay in scope as long as the
    // table is used.
    const NewJob& job;
    const char* error;
  } cases[] = {
      {printer, "printer name is too long (4097 bytes; at most 4096)"},
      {resolved, "resolved printer name is too long (4097 bytes; at most 4096)"},
      {destination, "destination is too long (4097 bytes; at most 4096)"},
      {option, "option \"font\" is too long (4097 bytes; at most 4096)"},
  };
  for (const auto& c : cases) {
    auto b = j->Begin(c.job);
    ASSERT_FALSE(b) << c.error;
    EXPECT_EQ(b.error().text(), c.error);
  }
  EXPECT_THAT(j->List({}), SizeIs(0));
  NewJob at_bound = Receipt("r");
  at_bound.printer = std::string(jobs::kMaxField, 'n');
  EXPECT_TRUE(j->Begin(at_bound));
}

TEST_F(JournalTest, AKeyThatFailedWithNothingSentPrintsOnTheNextTry) {
  auto j = Open();
  {
    auto b = j->Begin(Receipt("receipt", "order-7"));
    b->ticket->Failed("dial tcp 127.0.0.1:9100: connection refused", "", true);
  }
  {
    auto retry = j->Begin(Receipt("receipt", "order-7"));
    ASSERT_TRUE(retry && retry->is_new());
    EXPECT_EQ(retry->job.retry_of, 1);
    // Jobs 1 and 2 now share the key, and the lookup has to find the retry, not the failure before
    // it.
    EXPECT_EQ(j->FindByKey("order-7")->id, retry->job.id);
    retry->ticket->Sent("Sent");
  }
  EXPECT_EQ(jobs::AnswerOf(j->Begin(Receipt("receipt", "order-7"))->job),
            (jobs::Answer{"Sent", std::nullopt}));
  // Across a restart too, and a job dropped before it was sent counts as
  // nothing sent.
  { auto dropped = j->Begin(Receipt("receipt", "order-8")); }
  // Closes the old journal first. Assigning straight away would open the second while the first
  // still had the same files open.
  j.reset();
  j = Open();
  EXPECT_EQ(j->FindByKey("order-7")->state, State::kSent);
  auto again = j->Begin(Receipt("receipt", "order-8"));
  ASSERT_TRUE(again && again->is_new());
  // Jobs 1 and 2 belong to order-7, and the repeated call for it was answered without a new job,
  // so the dropped order-8 is job 3.
  EXPECT_EQ(again->job.retry_of, 3);
}

// The counterpart of the test before: neither end says that nothing was sent, so a repeat returns
// the recorded job instead of risking a second print.
TEST_F(JournalTest, AKeyThatMayHavePrintedInPartKeepsItsAnswer) {
  auto j = Open();
  {
    auto b = j->Begin(Receipt("receipt", "order-9"));
    b->ticket->Failed("write tcp 127.0.0.1:9100: broken pipe");  // bytes went out
    auto c = j->Begin(Receipt("receipt", "order-10"));
    c->ticket->Sending(Road::kSocket, "127.0.0.1:9100");
  }  // order-10: dropped while sending, unknown
  for (const char* key : {"order-9", "order-10"}) {
    auto b = j->Begin(Receipt("receipt", key));
    ASSERT_TRUE(b) << key;
    EXPECT_FALSE(b->is_new()) << key;
  }
}

TEST_F(JournalTest, GroupCommitSyncsOnItsOwn) {
  options.sync_interval = 10ms;
  auto j = Open();
  Print(*j, "receipt");
  // The test neither calls Sync nor closes the journal, so a counted sync can only come from the
  // journal's own timer. It polls because the moment of that sync is not fixed.
  EXPECT_TRUE(testsupport::Eventually([&] { return j->stats().syncs > 0; }));
}

TEST(JournalPaths, BesideTheSettingsFile) {
  // Only the folder of the settings file is used; its own name does not appear in either result.
  auto p = jobs::PathsBeside(fs::path("home") / ".zanto_config.json");
  EXPECT_EQ(p.journal, fs::path("home") / ".zanto_jobs.journal");
  EXPECT_EQ(p.payloads, fs::path("home") / ".zanto_jobs.payloads");
}

}  // namespace
