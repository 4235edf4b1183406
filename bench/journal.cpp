// The job journal's cost per job.
//
//   journal [JOBS [DIR]]     (default 20000 jobs; DIR: a new folder under
//                             the current directory, which should be on a
//                             disk, not tmpfs, for the syncs to mean anything)
//
// 1. One thread: JOBS jobs (Begin with a 2 KB receipt, Sending, Sent: three
//    record lines each) through the journal, with payload keeping off and
//    with the default bounds; side by side in the same run with the same
//    lines written by plain write(2) with an fdatasync after each line (a
//    journal that syncs before every answer; at most 2000 jobs, it is
//    slow) and by write(2) alone (the floor). Prints microseconds per job,
//    jobs per second and the ratios.
// 2. Four threads at once through one journal: jobs per second.
// 3. 100,000 jobs with the default bounds (10,000 jobs, 200 payloads or
//    64 MB): the journal file's size, its live size, the compactions and
//    group commits it took, and the kept payloads' folder.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jobs/journal.h"
#include "jobs/sha256.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayload = 2048;

std::string Receipt(std::mt19937& rng) {
  std::string s(kPayload, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

jobs::Options OptionsIn(const fs::path& dir, bool keep) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  jobs::Options o;
  o.path = dir / ".zanto_jobs.journal";
  o.payload_dir = dir / ".zanto_jobs.payloads";
  if (!keep) o.limits.payload_jobs = 0;
  return o;
}

void OneJob(jobs::Journal& j, const std::string& payload) {
  auto b = j.Begin({"escpos", "kitchen", "kitchen", "", std::nullopt, payload});
  if (!b) std::abort();
  b->ticket->Sending(jobs::Road::kSocket, "192.0.2.10:9100");
  b->ticket->Sent("Sent");
}

// Seconds for n jobs through a journal in dir.
double JournalRun(const fs::path& dir, int n, bool keep, const std::vector<std::string>& payloads) {
  auto j = jobs::Journal::Open(OptionsIn(dir, keep));
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) OneJob(*j, payloads[i % payloads.size()]);
  return Seconds(t0);
}

// The three lines that one job writes.
std::vector<std::string> LinesOf(int id, const std::string& payload) {
  jobs::Job job;
  job.id = id;
  job.accepted = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  job.command = "escpos";
  job.printer = job.resolved_printer = "kitchen";
  job.size = payload.size();
  job.sha256 = jobs::Sha256Hex(payload);
  std::vector<std::string> lines;
  lines.push_back(base::json::Encode(jobs::ToJson(job)) + "\n");
  job.state = jobs::State::kSending;
  job.road = jobs::Road::kSocket;
  job.destination = "192.0.2.10:9100";
  lines.push_back(base::json::Encode(jobs::ToJson(job)) + "\n");
  job.state = jobs::State::kSent;
  job.finished = job.accepted;
  job.output = "Sent";
  lines.push_back(base::json::Encode(jobs::ToJson(job)) + "\n");
  return lines;
}

// Seconds for n jobs' lines written with write(2), each followed by
// fdatasync when sync.
double PlainRun(const fs::path& dir, int n, bool sync, const std::vector<std::string>& payloads) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const int fd = open((dir / "plain").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    for (const auto& line : LinesOf(i + 1, payloads[i % payloads.size()])) {
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
      if (sync && fdatasync(fd) != 0) std::abort();
    }
  }
  const double s = Seconds(t0);
  close(fd);
  return s;
}

std::uintmax_t FolderBytes(const fs::path& dir) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) total += e.file_size(ec);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  const fs::path root = argc > 2 ? fs::path(argv[2]) : fs::current_path() / "journal-bench";
  std::mt19937 rng(1);
  std::vector<std::string> payloads;
  for (int i = 0; i < 64; ++i) payloads.push_back(Receipt(rng));

  std::printf("one thread, %d jobs of %zu bytes (three lines each), in %s\n", n, kPayload,
              root.string().c_str());
  const int synced_n = std::min(n, 2000);
  const double journal = JournalRun(root / "a", n, false, payloads) / n;
  const double journal_keep = JournalRun(root / "b", n, true, payloads) / n;
  const double synced = PlainRun(root / "c", synced_n, true, payloads) / synced_n;
  const double plain = PlainRun(root / "d", n, false, payloads) / n;
  const auto row = [](const char* name, double per_job) {
    std::printf("  %-44s %9.2f us/job %10.0f jobs/s\n", name, per_job * 1e6, 1 / per_job);
  };
  row("journal (payloads not kept)", journal);
  row("journal (payloads kept, default bounds)", journal_keep);
  row("write(2) + fdatasync per line", synced);
  row("write(2) alone", plain);
  std::printf("  ratio journal / write+fdatasync per line: %.3f\n", journal / synced);
  std::printf("  ratio journal / write alone:              %.2f\n", journal / plain);
  std::printf("  ratio journal keeping payloads / not:     %.2f\n", journal_keep / journal);

  {
    constexpr int kThreads = 4;
    auto j = jobs::Journal::Open(OptionsIn(root / "e", false));
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = t; i < n; i += kThreads) OneJob(*j, payloads[i % payloads.size()]);
      });
    }
    for (auto& t : threads) t.join();
    const double s = Seconds(t0);
    std::printf("%d threads, one journal: %.0f jobs/s (%.2f of one thread)\n", kThreads, n / s,
                (n / s) * journal);
  }

  {
    constexpr int kMany = 100000;
    const jobs::Options o = OptionsIn(root / "f", true);
    auto j = jobs::Journal::Open(o);
    const auto t0 = Clock::now();
    for (int i = 0; i < kMany; ++i) OneJob(*j, payloads[i % payloads.size()]);
    const double s = Seconds(t0);
    const jobs::Stats st = j->stats();
    std::printf("%d jobs with the default bounds (%.1f s):\n", kMany, s);
    std::printf(
        "  journal file   %10llu bytes (live %llu, %zu records, %zu compactions, %zu syncs)\n",
        static_cast<unsigned long long>(fs::file_size(o.path)),
        static_cast<unsigned long long>(st.live_bytes), st.jobs, st.compactions, st.syncs);
    std::printf("  payload folder %10llu bytes (%zu files)\n",
                static_cast<unsigned long long>(FolderBytes(o.payload_dir)), st.kept_payloads);
    j.reset();
    const auto t1 = Clock::now();
    auto reopened = jobs::Journal::Open(o);
    std::printf("  reopening it:  %.1f ms\n", Seconds(t1) * 1e3);
  }
  fs::remove_all(root);
  return 0;
}
