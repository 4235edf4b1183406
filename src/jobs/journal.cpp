// The journal's core: opening, tickets and the changes they make, and the
// queries. Loading is journal_load.cpp, writing and compaction
// journal_write.cpp, job keys job_keys.cpp, retention retention.cpp, kept
// payloads payload_store.cpp and the flusher flusher.cpp.
#include "jobs/journal.h"

#include <algorithm>

namespace jobs {
namespace {

namespace fs = std::filesystem;
namespace chrono = std::chrono;

constexpr std::string_view kNotSent = "the job ended before it was sent";

}  // namespace

// A bare file name has an empty parent path, so "settings.json" gives ".zanto_jobs.journal",
// relative to the working directory.
Paths PathsBeside(const fs::path& settings_file) {
  const fs::path dir = settings_file.parent_path();
  return {dir / ".zanto_jobs.journal", dir / ".zanto_jobs.payloads", dir / ".zanto_jobs.lock"};
}

// Ticket

Ticket::~Ticket() {
  // A moved-from ticket has a null journal_, so only the ticket that holds the job last can end it
  // here. After an earlier report, abandon finds a final state and changes nothing.
  if (journal_) journal_->abandon(id_);
}

void Ticket::Sending(Road road, std::string destination) {
  if (!journal_) return;
  journal_->change(id_, [&](Job& j) {
    // A late report must not reopen a job that has ended.
    if (IsFinal(j.state)) return;
    j.state = State::kSending;
    j.road = road;
    j.destination = std::move(destination);
  });
}

void Ticket::Sent(std::string output, std::optional<std::int64_t> spooler_job_id,
                  std::string reason) {
  if (journal_) {
    journal_->finish(id_, State::kSent, std::move(output), std::move(reason), spooler_job_id);
  }
}

void Ticket::Printed(std::string output, std::optional<std::int64_t> spooler_job_id) {
  if (journal_) journal_->finish(id_, State::kPrinted, std::move(output), {}, spooler_job_id);
}

void Ticket::Failed(std::string reason, std::string output, bool nothing_sent) {
  if (journal_) {
    journal_->finish(id_, State::kFailed, std::move(output), std::move(reason), std::nullopt,
                     nothing_sent);
  }
}

// Journal

void Journal::Cancelled(std::int64_t id) {
  // Goes through change directly, because finish skips a job already in a final state. The finish
  // time and output stay as recorded.
  change(id, [](Job& j) {
    if (j.state != State::kSent) return;
    j.state = State::kFailed;
    j.reason = "cancelled";
  });
}

Journal::Journal(Options options) : options_(std::move(options)) {
  high_water_path_ = options_.high_water;
  if (high_water_path_.empty()) {
    high_water_path_ = options_.path;
    // += extends the file name where / would add a folder level: "a.journal" becomes
    // "a.journal.next_id".
    high_water_path_ += ".next_id";
  }
}

std::unique_ptr<Journal> Journal::Open(Options options) {
  std::unique_ptr<Journal> j(new Journal(std::move(options)));
  {
    // load calls helpers that expect mu_ to be held. The flusher starts only after this block, so
    // it never sees a half-loaded journal.
    std::lock_guard lock(j->mu_);
    j->load();
  }
  j->flusher_ = std::thread([p = j.get()] { p->flusher(); });
  return j;
}

Journal::~Journal() {
  {
    std::lock_guard lock(mu_);
    // Set under mu_, so that a thread testing it under that lock cannot miss the wake-up. The lock
    // is released before the join because the flusher needs mu_ for its own work.
    stop_ = true;
  }
  flush_cv_.notify_all();
  flusher_.join();
}

Time Journal::now() const {
  // Cut to the millisecond, the precision of the written times, so that a record in memory equals
  // the one read back.
  return chrono::floor<chrono::milliseconds>(options_.now ? options_.now()
                                                          : chrono::system_clock::now());
}

// Locks mu_ itself, and the mutex is not recursive: neither the caller nor fn may hold or take it.
// An id whose record is gone is ignored.
void Journal::change(std::int64_t id, const std::function<void(Job&)>& fn) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  const Job before = it->second.job;
  fn(it->second.job);
  // An fn that returned early leaves the job equal to its copy, so no line is written and nobody
  // is woken.
  if (it->second.job == before) return;
  (void)persist(it->second);  // a failure is logged; the record stays in memory
  // Wakes every waiter, since they may wait on different jobs, and does so even when the write
  // failed.
  if (IsFinal(it->second.job.state)) ended_.notify_all();
}

void Journal::finish(std::int64_t id, State state, std::string output, std::string reason,
                     std::optional<std::int64_t> spooler_job_id, bool nothing_sent) {
  const Time t = now();
  change(id, [&](Job& j) {
    // The first ending wins; the texts are moved only past this check.
    if (IsFinal(j.state)) return;
    j.state = state;
    j.finished = t;
    j.output = Bounded(std::move(output));
    j.reason = Bounded(std::move(reason));
    j.nothing_sent = nothing_sent;
    // Without a new spooler id, one recorded earlier is kept.
    if (spooler_job_id) j.spooler_job_id = spooler_job_id;
  });
}

void Journal::abandon(std::int64_t id) {
  const Time t = now();
  change(id, [&](Job& j) {
    if (IsFinal(j.state)) return;
    // Must come before the state changes below, as both steps test for kQueued. A queued job ends
    // failed with nothing sent, which frees its key for a retry; one already sending ends unknown
    // and keeps its key.
    if (j.state == State::kQueued) {
      j.reason = kNotSent;
      j.nothing_sent = true;
    }
    j.state = j.state == State::kQueued ? State::kFailed : State::kUnknown;
    j.finished = t;
  });
}

std::optional<Job> Journal::Find(std::int64_t id) const {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is gone.
  return it->second.job;
}

std::vector<Job> Journal::List(const Query& q) const {
  // A limit of 0 counts as 1, and 900 as 500.
  const std::size_t limit = std::clamp<std::size_t>(q.limit, 1, kMaxList);
  std::vector<Job> out;
  std::lock_guard lock(mu_);
  // The map is ordered by id, so walking it backwards gives the newest first. Only matches count
  // towards the limit.
  for (auto it = jobs_.rbegin(); it != jobs_.rend() && out.size() < limit; ++it) {
    const Job& j = it->second.job;
    if (q.since && j.accepted < *q.since) break;  // older ones are older still
    if (!q.printer.empty() && j.printer != q.printer && j.resolved_printer != q.printer) continue;
    if (q.state && j.state != *q.state) continue;
    out.push_back(j);
  }
  return out;
}

Stats Journal::stats() const {
  std::lock_guard lock(mu_);
  Stats s;
  s.jobs = jobs_.size();
  s.file_bytes = file_bytes_;
  s.live_bytes = live_bytes_;
  s.compactions = compactions_;
  s.syncs = syncs_;
  s.kept_payloads = kept_.size();
  s.kept_bytes = kept_bytes_;
  s.next_id = next_id_;
  // Three separate causes: memory only for this run, a failed last write, or no open file.
  // WriteError tests the same three, so change both together.
  s.writable = writable_ && !broken_ && file_;
  if (!s.writable && write_error_) s.error = write_error_->text();
  return s;
}

std::optional<std::string> Journal::WriteError() const {
  std::lock_guard lock(mu_);
  if (writable_ && !broken_ && file_) return std::nullopt;
  return "the job journal cannot be written: " +
         (write_error_ ? write_error_->text() : std::string("it is not open"));
}

}  // namespace jobs
