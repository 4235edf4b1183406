// What only POSIX shows: a writer killed at any moment (kill -9), a disk
// that fills up, and the files' permission modes.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "jobs/journal.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using jobs::Journal;
using jobs::State;

jobs::Options OptionsIn(const testsupport::TempDir& dir) {
  jobs::Options o;
  o.path = dir / ".zanto_jobs.journal";
  o.payload_dir = dir / ".zanto_jobs.payloads";
  return o;
}

// Reads exactly n bytes; false at the end of the pipe.
bool ReadFull(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

TEST(JournalKill, EveryJobReportedBeforeAKillIsThereAfterIt) {
  testsupport::TempDir dir;
  jobs::Options options = OptionsIn(dir);
  options.compact_threshold = 64 * 1024;  // compactions happen during the run too
  // The writer may run thousands of jobs ahead of the reports that the
  // test reads (a pipe holds 8192 of them): none may be dropped by count.
  options.limits.max_jobs = 1000000;
  std::random_device rd;
  const unsigned seed = rd();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::vector<std::int64_t> reported;
  for (int round = 0; round < 5; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The writer: jobs one after another, each id reported once Begin
      // has returned, until it is killed.
      close(fds[0]);
      auto j = Journal::Open(options);
      std::mt19937 crng(seed + static_cast<unsigned>(round));
      for (;;) {
        const std::string payload(crng() % 3000, 'x');
        auto b = j->Begin({"escpos", "kitchen", "kitchen", "", std::nullopt, payload});
        if (!b) _exit(2);
        const std::int64_t id = b->ticket->id();
        if (write(fds[1], &id, sizeof id) != sizeof id) _exit(3);
        b->ticket->Sending(jobs::Road::kSocket, "127.0.0.1:9100");
        if (crng() % 2) b->ticket->Sent("Sent");
      }
    }
    close(fds[1]);
    const int wanted = 20 + static_cast<int>(rng() % 300);
    std::int64_t id = 0;
    for (int i = 0; i < wanted && ReadFull(fds[0], &id, sizeof id); ++i) reported.push_back(id);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    auto j = Journal::Open(options);
    for (std::int64_t r : reported) {
      auto job = j->Find(r);
      ASSERT_TRUE(job) << "job " << r << " of round " << round;
      EXPECT_NE(job->state, State::kQueued);
      EXPECT_NE(job->state, State::kSending);
    }
    EXPECT_GT(j->stats().next_id, reported.back());
    const std::string text = testsupport::ReadAll(options.path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t lines = 0;
    for (std::size_t pos = 0; pos < text.size(); ++lines) {
      const std::size_t nl = text.find('\n', pos);
      EXPECT_TRUE(base::json::Parse(std::string_view(text).substr(pos, nl - pos)))
          << "line " << lines + 1;
      pos = nl + 1;
    }
  }
}

TEST(JournalModes, FilesAreTheOwnersOnly) {
  testsupport::TempDir dir;
  const jobs::Options options = OptionsIn(dir);
  const mode_t old_mask = umask(0);  // the modes are the journal's own, not the umask's
  {
    auto j = Journal::Open(options);
    auto b = j->Begin({"print", "a4", "a4", "", std::nullopt, "%PDF-1.4"});
    b->ticket->Sent("Sent");
  }
  umask(old_mask);
  struct Case {
    fs::path path;
    mode_t mode;
  } cases[] = {
      {options.path, 0600},
      {options.payload_dir, 0700},
      {options.payload_dir / "1.bin", 0600},
  };
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(stat(c.path.c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.path;
  }
}

// A disk that is full for the journal (a file size limit stands in for it):
// keyed jobs are refused before anything prints, unkeyed ones go on, and no
// key that was answered prints again after a restart.
TEST(JournalDiskFull, KeyedJobsAreRefusedAndNoKeyPrintsTwice) {
  testsupport::TempDir dir;
  const jobs::Options options = OptionsIn(dir);
  const auto receipt = [](std::string key) {
    return jobs::NewJob{"escpos", "kitchen", "kitchen", std::move(key), std::nullopt, "receipt"};
  };
  {
    auto j = Journal::Open(options);
    j->Begin(receipt("order-1"))->ticket->Sent("Sent");
    ASSERT_TRUE(j->Sync());
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit full = old;
    full.rlim_cur = fs::file_size(options.path) + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    auto refused = j->Begin(receipt("order-2"));
    auto unkeyed = j->Begin(receipt(""));
    auto answered = j->Begin(receipt("order-1"));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text(),
                testing::StartsWith("the job journal cannot be written: write "));
    ASSERT_TRUE(unkeyed);
    EXPECT_TRUE(unkeyed->is_new());
    unkeyed->ticket->Sent("Sent");
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answered->is_new());
    EXPECT_TRUE(j->WriteError());
  }
  auto j = Journal::Open(options);
  EXPECT_FALSE(j->Begin(receipt("order-1"))->is_new());
  EXPECT_TRUE(j->Begin(receipt("order-2"))->is_new());  // refused before, so never printed
}

}  // namespace
