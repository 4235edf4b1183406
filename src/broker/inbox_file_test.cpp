/*
 * Runs the inbox against a real file in a temporary directory and imitates a restart by destroying
 * one InboxFile and opening another on the same path. What the second one hands out from
 * TakePending, and what the file then contains, shows what the first had recorded. One test
 * damages the file between the two openings, and another has many threads add and finish messages
 * at once.
 */
#include "broker/inbox_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/files.h"
#include "support/eventually.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using broker::InboxFile;
using broker::Kept;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using testsupport::ReadAll;
using testsupport::WriteAll;

class InboxFileTest : public ::testing::Test {
 protected:
  fs::path path() const { return dir / ".zanto_broker.inbox"; }
  // The correlation carries a NUL and a byte that is not UTF-8, so its length, 3, is given: built
  // from the literal alone it would end after "c". The id 0 is a placeholder that Add replaces.
  static Kept Message(std::string body) {
    return Kept{0, "escpos", std::move(body), "replies/svc", std::string("c\0\xff", 3), {}, {}, {}};
  }
  testsupport::TempDir dir;
};

// What was added and not done is handed out after a restart, whole (a
// binary correlation, the expiry to the millisecond), and once; what was
// done is gone, and the file holds only what is pending.
TEST_F(InboxFileTest, WhatWasNotDoneIsPendingAfterARestart) {
  // The value ends in 250 ms, so an expiry written in whole seconds would come back different and
  // fail the comparison below.
  const auto expires =
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1797426187250));
  std::uint64_t done_id = 0, kept_id = 0;
  {
    auto inbox = InboxFile::Open(path());
    EXPECT_THAT(inbox->TakePending(), SizeIs(0));
    done_id = inbox->Add(Message(R"({"params":{"job_key":"a"}})"));
    Kept k = Message(std::string("{\"payload\":\"\0\x01\"}", 16));
    k.expires_at = expires;
    kept_id = inbox->Add(k);
    inbox->Done(done_id);
    EXPECT_EQ(inbox->Live(), 1u);
  }  // as kill -9 leaves it: nothing more is written at the end
  auto inbox = InboxFile::Open(path());
  auto pending = inbox->TakePending();
  ASSERT_THAT(pending, SizeIs(1));
  EXPECT_EQ(pending[0].id, kept_id);
  EXPECT_EQ(pending[0].command, "escpos");
  EXPECT_EQ(pending[0].payload, std::string("{\"payload\":\"\0\x01\"}", 16));
  EXPECT_EQ(pending[0].response_topic, "replies/svc");
  EXPECT_EQ(pending[0].correlation, std::string("c\0\xff", 3));
  EXPECT_EQ(pending[0].expires_at, expires);
  EXPECT_THAT(inbox->TakePending(), SizeIs(0));
  // The counter resumes after the highest id read back. If it began again at 1, a later Done could
  // name the wrong message.
  EXPECT_EQ(inbox->Add(Message("{}")), kept_id + 1);  // ids go on
  EXPECT_THAT(ReadAll(path()), Not(HasSubstr("\"done\"")));
}

TEST_F(InboxFileTest, TornAndUnreadableLinesAreSkipped) {
  {
    auto inbox = InboxFile::Open(path());
    inbox->Add(Message("one"));
    inbox->Add(Message("two"));
  }
  const std::string good = ReadAll(path());
  const std::size_t first_end = good.find('\n') + 1;
  // The file becomes "one", "not json", "two" and a last line cut off inside a string with no
  // newline, so the bad lines are 2 and 4 and a good one follows the first bad one.
  WriteAll(path(), good.substr(0, first_end) + "not json\n" + good.substr(first_end) +
                       R"({"id":9,"command":"esc)");
  auto recorder = testsupport::LogRecorder::Install();
  auto inbox = InboxFile::Open(path());
  recorder->Uninstall();
  auto pending = inbox->TakePending();
  ASSERT_THAT(pending, SizeIs(2));
  EXPECT_EQ(pending[0].payload, "one");
  EXPECT_EQ(pending[1].payload, "two");
  EXPECT_THAT(recorder->Lines(),
              ElementsAre(HasSubstr("WARN Broker inbox lines skipped path=" +
                                    base::files::PathToUtf8(path()) + " lines=\"2, 4\"")));
}

// Lines reach the disk by group commit, without anyone asking; many
// writers at once lose nothing.
TEST_F(InboxFileTest, ManyWritersAtOnceAndTheSyncerSyncsOnItsOwn) {
  auto inbox = InboxFile::Open(path(), std::chrono::milliseconds(10));
  std::vector<std::thread> writers;
  for (int i = 0; i < 16; ++i) {
    writers.emplace_back([&] {
      // Each thread finishes 20 messages and leaves one, so 16 threads write 336 messages and 16
      // stay live.
      for (int n = 0; n < 20; ++n) inbox->Done(inbox->Add(Message("m")));
      inbox->Add(Message("left"));
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(inbox->Live(), 16u);
  EXPECT_TRUE(testsupport::Eventually([&] { return inbox->syncs() > 0; }));
  // The first inbox must be gone, its syncer stopped, before a second one opens and rewrites the
  // same file.
  inbox.reset();
  EXPECT_THAT(InboxFile::Open(path())->TakePending(), SizeIs(16));
}

}  // namespace
