// Loading the journal at opening: the records that read, the lines that do
// not set aside, the ids carried on above every mark, and the jobs that a
// stop cut off (journal.h's Opening).
#include "base/files.h"
#include "base/log.h"
#include "jobs/journal.h"

namespace jobs {

namespace fs = std::filesystem;
namespace chrono = std::chrono;

void Journal::memoryOnly(base::Error why) {
  writable_ = false;
  write_error_ = std::move(why);
}

void Journal::setAside(const std::string& fault) {
  const fs::path& path = options_.path;
  auto aside =
      base::files::SetAside(path, options_.now ? options_.now() : chrono::system_clock::now());
  if (!aside) {
    // Writing over it would lose it: this run keeps its jobs in memory.
    memoryOnly(base::Error::Wrap(fault + "; it cannot be set aside", aside.error()));
    base::log::Error("Job journal unreadable and cannot be set aside",
                     {{"path", base::files::PathToUtf8(path)},
                      {"error", fault + ": " + aside.error().text()}});
    return;
  }
  base::log::Warn("Job journal set aside", {{"path", base::files::PathToUtf8(path)},
                                            {"saved_as", base::files::PathToUtf8(*aside)},
                                            {"error", fault}});
}

bool Journal::setAsideLines(const std::vector<std::size_t>& bad) {
  const fs::path& path = options_.path;
  const std::string lines = LineNumbers(bad);
  // The file as it was goes aside whole, for whoever mends it; the journal
  // is then written again from its good records.
  auto aside =
      base::files::SetAside(path, options_.now ? options_.now() : chrono::system_clock::now());
  if (!aside) {
    memoryOnly(base::Error::Wrap("lines " + lines + " cannot be set aside", aside.error()));
    base::log::Error(
        "Job journal lines unreadable and cannot be set aside",
        {{"path", base::files::PathToUtf8(path)}, {"lines", lines}, {"error", aside.error()}});
    return false;
  }
  base::log::Warn("Job journal lines set aside", {{"path", base::files::PathToUtf8(path)},
                                                  {"lines", lines},
                                                  {"saved_as", base::files::PathToUtf8(*aside)}});
  return true;
}

void Journal::load() {
  const fs::path& path = options_.path;
  const std::string shown = base::files::PathToUtf8(path);
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (auto mark = ReadHighWater(high_water_path_)) high_water_ = *mark;
  next_id_ = std::max<std::int64_t>(1, high_water_);

  bool rewrite_needed = true;
  auto reading = ReadJournal(path);
  if (!reading) {
    // There, but unreadable: its keys are unknown, and writing over it
    // would lose them.
    memoryOnly(reading.error());
    base::log::Error("Job journal unreadable", {{"path", shown}, {"error", reading.error()}});
  } else if (reading->foreign) {
    next_id_ = std::max(next_id_, reading->next_id);
    setAside(*reading->foreign);
  } else {
    Reading& r = *reading;
    for (auto& [id, job] : r.jobs) {
      if (!job.job_key.empty()) by_key_[job.job_key] = id;
      jobs_.emplace(id, Entry{std::move(job), {}});
    }
    next_id_ = std::max(next_id_, r.next_id);
    if (r.torn) base::log::Warn("Job journal torn line dropped", {{"path", shown}});
    if (!r.bad.empty()) setAsideLines(r.bad);
    rewrite_needed = !r.found || r.size == 0 || r.torn || !r.bad.empty();
    file_bytes_ = r.size;
  }

  // Jobs that were on their way when the hub stopped.
  const Time t = now();
  for (auto& [id, e] : jobs_) {
    if (!IsFinal(e.job.state)) {
      e.job.state = State::kUnknown;
      e.job.finished = t;
      rewrite_needed = true;
    }
  }
  for (auto& [id, e] : jobs_) {
    e.line = RecordLine(e.job);
    live_bytes_ += e.line.size();
  }
  const std::size_t before = jobs_.size();
  retain();
  if (jobs_.size() != before) rewrite_needed = true;
  loadPayloads();

  if (!writable_) return;
  if (!rewrite_needed && file_bytes_ > options_.compact_threshold &&
      file_bytes_ > 2 * live_bytes_) {
    rewrite_needed = true;
  }
  if (rewrite_needed) {
    (void)rewrite();
    return;
  }
  auto f = file::AppendFile::Open(path, false);
  if (f) {
    file_ = std::move(*f);
    live_bytes_ += HeaderLine(next_id_).size();
  } else {
    writeFailed(f.error());
  }
}

}  // namespace jobs
