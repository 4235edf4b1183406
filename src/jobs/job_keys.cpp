// Starting jobs, and what their keys promise: one print per key, a key
// that failed with nothing sent tried again, and a keyed job refused when
// its record cannot be written (journal.h).
#include "jobs/journal.h"
#include "jobs/sha256.h"

namespace jobs {
namespace {

// The parts of a job that make two requests with one key the same job.
bool SameJob(const Job& a, const Job& b) {
  return a.command == b.command && a.resolved_printer == b.resolved_printer && a.size == b.size &&
         a.sha256 == b.sha256 && a.reprint_of == b.reprint_of;
}

// A job that ended without printing anything: its key may print it.
bool Retriable(const Job& j) { return j.state == State::kFailed && j.nothing_sent; }

base::Status CheckBounds(const NewJob& nj) {
  for (const auto& [what, text] : {std::pair<const char*, std::string_view>{"command", nj.command},
                                   {"printer name", nj.printer},
                                   {"resolved printer name", nj.resolved_printer},
                                   {"destination", nj.destination}}) {
    if (auto s = CheckField(what, text); !s) return s;
  }
  return CheckOptions(nj.options);
}

}  // namespace

base::Result<Begun> Journal::Begin(const NewJob& nj) {
  if (!nj.job_key.empty()) {
    if (auto s = ValidateKey(nj.job_key); !s) return base::Fail(s.error());
  }
  if (auto s = CheckBounds(nj); !s) return base::Fail(s.error());
  Job job;
  job.command = nj.command;
  job.printer = nj.printer;
  job.resolved_printer = nj.resolved_printer;
  job.job_key = nj.job_key;
  job.reprint_of = nj.reprint_of;
  job.options = nj.options;
  if (nj.road != Road::kNone) {
    job.state = State::kSending;
    job.road = nj.road;
    job.destination = nj.destination;
  }
  job.size = nj.payload.size();
  job.sha256 = Sha256Hex(nj.payload);

  const bool keyed = !job.job_key.empty();
  std::unique_lock lock(mu_);
  if (keyed) {
    for (auto k = by_key_.find(job.job_key); k != by_key_.end(); k = by_key_.find(job.job_key)) {
      const Job& earlier = jobs_.at(k->second).job;
      if (!SameJob(earlier, job)) {
        return base::Fail(
            base::Error("job key " + QuoteKey(job.job_key) + " was used for another job",
                        base::ErrorKind::kInvalidParameter));
      }
      if (Retriable(earlier)) {
        job.retry_of = earlier.id;
        break;
      }
      if (IsFinal(earlier.state)) return Begun{std::nullopt, earlier};
      ++waiting_;
      ended_.wait(lock);
      --waiting_;
    }
  }
  job.id = next_id_++;
  job.accepted = now();
  auto it = jobs_.emplace(job.id, Entry{job, {}}).first;
  if (keyed) by_key_[job.job_key] = job.id;
  if (base::Status s = persist(it->second); !s && keyed) {
    // Unrecorded, the key could not keep its promise: nothing is printed.
    live_bytes_ -= it->second.line.size();
    jobs_.erase(it);
    if (job.retry_of) {
      by_key_[job.job_key] = *job.retry_of;
    } else {
      by_key_.erase(job.job_key);
    }
    return base::Fail("the job journal cannot be written: " + s.error().text());
  }
  retain();
  lock.unlock();
  keep(job.id, nj.payload);
  return Begun{Ticket(this, job.id), std::move(job)};
}

std::optional<Job> Journal::FindByKey(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto k = by_key_.find(std::string(key));
  if (k == by_key_.end()) return std::nullopt;
  return jobs_.at(k->second).job;
}

std::size_t Journal::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace jobs
