#include "jobs/journal.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "base/clock.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "jobs/sha256.h"

namespace jobs {
namespace {

namespace fs = std::filesystem;
namespace chrono = std::chrono;
using base::json::Value;

constexpr std::string_view kFormat = "zanto-jobs";
constexpr std::int64_t kVersion = 1;
constexpr auto kRetryAfter = chrono::minutes(1);
constexpr std::string_view kNotSent = "the job ended before it was sent";

std::string HeaderLine(std::int64_t next_id) {
  base::json::Record r{{"format", kFormat}, {"version", kVersion}, {"next_id", next_id}};
  return base::json::Encode(Value(std::move(r))) + "\n";
}

std::string Line(const Job& j) { return base::json::Encode(ToJson(j)) + "\n"; }

// A positive integer under key of a parsed line, when it has one.
std::optional<std::int64_t> PositiveAt(const Value& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.as_object().find(key);
  if (it == v.as_object().end() || !it->second.is_number()) return std::nullopt;
  const double d = it->second.is_int() ? static_cast<double>(it->second.as_int())
                                       : it->second.as_double();
  if (!(d >= 1 && d <= 9007199254740992.0)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// The next id that a header line gives; nullopt when the line is not a
// header of this format.
std::optional<std::int64_t> HeaderNextId(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto& o = v.as_object();
  auto format = o.find("format");
  auto version = o.find("version");
  if (format == o.end() || !format->second.is_string() || format->second.as_string() != kFormat ||
      version == o.end() || !version->second.is_number() ||
      version->second != Value(static_cast<double>(kVersion))) {
    return std::nullopt;
  }
  return PositiveAt(v, "next_id");
}

// What the file held.
struct Reading {
  std::map<std::int64_t, Job> jobs;
  std::int64_t next_id = 1;
  bool torn = false;                 // a torn last line was left out
  std::optional<std::string> fault;  // set: the file is not a readable journal
};

Reading Read(std::string_view text) {
  Reading r;
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < text.size(); ++n) {
    const std::size_t nl = text.find('\n', pos);
    const bool last = nl == std::string_view::npos || nl + 1 == text.size();
    const std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    auto v = base::json::Parse(line);
    std::optional<Job> job;
    if (v) {
      if (auto next = n == 0 ? HeaderNextId(*v) : std::nullopt) {
        r.next_id = std::max(r.next_id, *next);
        continue;
      }
      if (auto j = FromJson(*v)) job = std::move(*j);
    }
    if (job && nl != std::string_view::npos) {
      r.next_id = std::max(r.next_id, job->id + 1);
      r.jobs[job->id] = std::move(*job);
    } else if (n == 0) {
      r.fault = "the first line is not a journal header or record";
      return r;
    } else if (last) {
      r.torn = true;
    } else {
      r.fault = "line " + std::to_string(n + 1) + " is not a job record";
      return r;
    }
  }
  return r;
}

// The id after the highest that any line of an unreadable file names.
std::int64_t SalvageNextId(std::string_view text) {
  std::int64_t next = 1;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    if (auto v = base::json::Parse(text.substr(pos, nl - pos))) {
      if (auto id = PositiveAt(*v, "id")) next = std::max(next, *id + 1);
      if (auto n = PositiveAt(*v, "next_id")) next = std::max(next, *n);
    }
    pos = nl + 1;
  }
  return next;
}

// text cut to at most kMaxText bytes at a character boundary, "..." ending
// a cut one.
std::string Bounded(std::string text) {
  if (text.size() <= kMaxText) return text;
  std::size_t end = kMaxText - 3;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "...";
}

std::string LocalStamp(chrono::system_clock::time_point t) {
  std::tm tm = base::LocalTime(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// The id of a kept payload's file name ("<id>.bin").
std::optional<std::int64_t> PayloadId(const std::string& name) {
  constexpr std::string_view kExt = ".bin";
  if (name.size() <= kExt.size() || !name.ends_with(kExt)) return std::nullopt;
  std::int64_t id = 0;
  const char* end = name.data() + name.size() - kExt.size();
  auto [p, ec] = std::from_chars(name.data(), end, id);
  if (ec != std::errc() || p != end || id < 1) return std::nullopt;
  return id;
}

}  // namespace

Paths PathsBeside(const fs::path& settings_file) {
  const fs::path dir = settings_file.parent_path();
  return {dir / ".zanto_jobs.journal", dir / ".zanto_jobs.payloads"};
}

// Ticket

Ticket::~Ticket() {
  if (journal_) journal_->abandon(id_);
}

void Ticket::Sending(Road road, std::string destination) {
  if (!journal_) return;
  journal_->change(id_, [&](Job& j) {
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

void Ticket::Failed(std::string reason, std::string output) {
  if (journal_) {
    journal_->finish(id_, State::kFailed, std::move(output), std::move(reason), std::nullopt);
  }
}

// Journal

void Journal::Cancelled(std::int64_t id) {
  change(id, [](Job& j) {
    if (j.state != State::kSent) return;
    j.state = State::kFailed;
    j.reason = "cancelled";
  });
}

Journal::Journal(Options options) : options_(std::move(options)) {}

std::unique_ptr<Journal> Journal::Open(Options options) {
  std::unique_ptr<Journal> j(new Journal(std::move(options)));
  {
    std::lock_guard lock(j->mu_);
    j->load();
  }
  j->flusher_ = std::thread([p = j.get()] { p->flusher(); });
  return j;
}

Journal::~Journal() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  flush_cv_.notify_all();
  flusher_.join();
}

Time Journal::now() const {
  return chrono::floor<chrono::milliseconds>(options_.now ? options_.now()
                                                          : chrono::system_clock::now());
}

void Journal::setAside(const std::string& fault) {
  const fs::path& path = options_.path;
  const std::string stamp = LocalStamp(options_.now ? options_.now() : chrono::system_clock::now());
  std::error_code ec;
  fs::path aside = path;
  aside += ".unreadable-" + stamp;
  for (int i = 1; fs::exists(aside, ec) && i < 1000; ++i) {
    aside = path;
    aside += ".unreadable-" + stamp + "-" + std::to_string(i);
  }
  fs::rename(path, aside, ec);
  if (ec) {
    // Writing over it would lose it: this run keeps its jobs in memory.
    writable_ = false;
    base::log::Error("Job journal unreadable and cannot be set aside",
                     {{"path", base::files::PathToUtf8(path)},
                      {"error", fault + ": " + ec.message()}});
    return;
  }
  base::log::Warn("Job journal set aside", {{"path", base::files::PathToUtf8(path)},
                                            {"saved_as", base::files::PathToUtf8(aside)},
                                            {"error", fault}});
}

void Journal::load() {
  const fs::path& path = options_.path;
  const std::string shown = base::files::PathToUtf8(path);
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);

  bool rewrite_needed = true;
  auto content = base::files::ReadIfChanged(path, std::nullopt, kMaxFileSize);
  if (content && *content) {
    const std::string& text = *(*content)->data;
    Reading r = Read(text);
    if (!r.fault) {
      for (auto& [id, job] : r.jobs) {
        if (!job.job_key.empty()) by_key_[job.job_key] = id;
        jobs_.emplace(id, Entry{std::move(job), {}});
      }
      next_id_ = r.next_id;
      rewrite_needed = r.torn || text.empty() || text.back() != '\n';
      if (r.torn) base::log::Warn("Job journal torn line dropped", {{"path", shown}});
    } else {
      next_id_ = SalvageNextId(text);
      setAside(*r.fault);
    }
  } else if (!content && fs::exists(path, ec)) {
    // Unreadable as a whole (too large, no permission).
    setAside(content.error().text());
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
    e.line = Line(e.job);
    live_bytes_ += e.line.size();
  }
  const std::size_t before = jobs_.size();
  retain();
  if (jobs_.size() != before) rewrite_needed = true;

  // Kept payloads: the newest within the bounds; files of other jobs go.
  std::vector<std::pair<std::int64_t, std::uint64_t>> found;
  for (fs::directory_iterator it(options_.payload_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    auto id = PayloadId(base::files::PathToUtf8(it->path().filename()));
    if (!id) continue;
    std::error_code size_ec;
    const auto size = it->file_size(size_ec);
    auto job = jobs_.find(*id);
    if (!size_ec && job != jobs_.end() && job->second.job.size == size) {
      found.emplace_back(*id, size);
    } else {
      fs::remove(it->path(), size_ec);
    }
  }
  std::sort(found.begin(), found.end(), std::greater<>());
  for (const auto& [id, size] : found) {
    const Limits& l = options_.limits;
    if (kept_.size() < l.payload_jobs && kept_bytes_ + size <= l.payload_bytes) {
      kept_[id] = size;
      kept_bytes_ += size;
    } else {
      fs::remove(payloadPath(id), ec);
    }
  }

  if (!writable_) return;
  if (!rewrite_needed) {
    file_bytes_ = (*content)->stamp.size;
    if (file_bytes_ > options_.compact_threshold && file_bytes_ > 2 * live_bytes_) {
      rewrite_needed = true;
    }
  }
  if (rewrite_needed) {
    rewrite();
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

bool Journal::rewrite() {
  std::string content = HeaderLine(next_id_);
  for (const auto& [id, e] : jobs_) content += e.line;
  fs::path tmp = options_.path;
  tmp += ".compact";
  base::Status s;
  {
    auto f = file::AppendFile::Open(tmp, true);
    if (f) s = (*f)->Write(content);
    if (f && s) s = (*f)->Sync();
    if (!f) s = base::Fail(f.error());
  }
  if (s) {
    std::lock_guard file_lock(file_mu_);
    file_.reset();  // Windows renames nothing over an open file of its own
    s = file::RenameOver(tmp, options_.path);
    auto f = file::AppendFile::Open(options_.path, false);
    if (f) {
      file_ = std::move(*f);
    } else if (s) {
      s = base::Fail(f.error());
    }
  }
  if (!s) {
    std::error_code ec;
    fs::remove(tmp, ec);
    writeFailed(s.error());
    return false;
  }
  if (broken_)
    base::log::Info("Job journal written again",
                    {{"path", base::files::PathToUtf8(options_.path)}});
  broken_ = false;
  file_bytes_ = live_bytes_ = content.size();
  dirty_ = false;
  ++compactions_;
  return true;
}

void Journal::writeFailed(const base::Error& e) {
  if (!broken_) {
    base::log::Warn("Job journal write failed",
                    {{"path", base::files::PathToUtf8(options_.path)}, {"error", e}});
  }
  broken_ = true;
  retry_at_ = chrono::steady_clock::now() + kRetryAfter;
}

void Journal::persist(Entry& e) {
  std::string line = Line(e.job);
  live_bytes_ = live_bytes_ + line.size() - e.line.size();
  e.line = std::move(line);
  if (!writable_) return;
  if (broken_ || !file_) {
    if (chrono::steady_clock::now() >= retry_at_) rewrite();
    return;
  }
  if (auto s = file_->Write(e.line); !s) {
    writeFailed(s.error());
    return;
  }
  file_bytes_ += e.line.size();
  if (file_bytes_ > options_.compact_threshold && file_bytes_ > 2 * live_bytes_) {
    rewrite();
  } else if (!dirty_) {
    dirty_ = true;
    flush_cv_.notify_one();
  }
}

void Journal::change(std::int64_t id, const std::function<void(Job&)>& fn) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  const Job before = it->second.job;
  fn(it->second.job);
  if (it->second.job == before) return;
  persist(it->second);
  if (IsFinal(it->second.job.state)) ended_.notify_all();
}

void Journal::finish(std::int64_t id, State state, std::string output, std::string reason,
                     std::optional<std::int64_t> spooler_job_id) {
  const Time t = now();
  change(id, [&](Job& j) {
    if (IsFinal(j.state)) return;
    j.state = state;
    j.finished = t;
    j.output = Bounded(std::move(output));
    j.reason = Bounded(std::move(reason));
    if (spooler_job_id) j.spooler_job_id = spooler_job_id;
  });
}

void Journal::abandon(std::int64_t id) {
  const Time t = now();
  change(id, [&](Job& j) {
    if (IsFinal(j.state)) return;
    if (j.state == State::kQueued) j.reason = kNotSent;
    j.state = j.state == State::kQueued ? State::kFailed : State::kUnknown;
    j.finished = t;
  });
}

base::Result<Begun> Journal::Begin(const NewJob& nj) {
  if (!nj.job_key.empty()) {
    if (auto s = ValidateKey(nj.job_key); !s) return base::Fail(s.error());
  }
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

  std::unique_lock lock(mu_);
  if (!job.job_key.empty()) {
    for (auto k = by_key_.find(job.job_key); k != by_key_.end(); k = by_key_.find(job.job_key)) {
      const Job& earlier = jobs_.at(k->second).job;
      if (earlier.command != job.command || earlier.resolved_printer != job.resolved_printer ||
          earlier.size != job.size || earlier.sha256 != job.sha256 ||
          earlier.reprint_of != job.reprint_of) {
        return base::Fail(
            base::Error("job key " + QuoteKey(job.job_key) + " was used for another job",
                        base::ErrorKind::kInvalidParameter));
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
  if (!job.job_key.empty()) by_key_[job.job_key] = job.id;
  persist(it->second);
  retain();
  lock.unlock();
  keep(job.id, nj.payload);
  return Begun{Ticket(this, job.id), std::move(job)};
}

void Journal::retain() {
  const std::size_t max_jobs = std::max<std::size_t>(options_.limits.max_jobs, 1);
  for (auto it = jobs_.begin(); jobs_.size() > max_jobs && it != jobs_.end();) {
    it = IsFinal(it->second.job.state) ? drop(it) : std::next(it);
  }
  const Time cutoff = now() - std::max(options_.limits.max_age, chrono::hours(1));
  // Ids grow with the time of acceptance: past the first job accepted
  // after the cut-off, none is old enough.
  for (auto it = jobs_.begin(); it != jobs_.end() && it->second.job.accepted < cutoff;) {
    const Job& j = it->second.job;
    it = IsFinal(j.state) && j.finished.value_or(j.accepted) < cutoff ? drop(it) : std::next(it);
  }
}

Journal::Entries::iterator Journal::drop(Entries::iterator it) {
  const Job& j = it->second.job;
  if (!j.job_key.empty()) {
    auto k = by_key_.find(j.job_key);
    if (k != by_key_.end() && k->second == j.id) by_key_.erase(k);
  }
  forgetPayload(j.id);
  live_bytes_ -= it->second.line.size();
  return jobs_.erase(it);
}

fs::path Journal::payloadPath(std::int64_t id) const {
  return options_.payload_dir / (std::to_string(id) + ".bin");
}

void Journal::keep(std::int64_t id, std::string_view payload) {
  const Limits& l = options_.limits;
  if (l.payload_jobs == 0 || l.payload_bytes == 0 || payload.size() > l.payload_bytes) return;
  std::lock_guard lock(mu_);
  if (!jobs_.contains(id)) return;
  // The file is written by the flusher, off the job's way to its printer.
  unwritten_.emplace(id, std::string(payload));
  kept_[id] = payload.size();
  kept_bytes_ += payload.size();
  while (kept_.size() > l.payload_jobs || kept_bytes_ > l.payload_bytes) {
    forgetPayload(kept_.begin()->first);
  }
  // No wake-up: the job's record woke the flusher, which writes what
  // waits at each of its rounds.
}

void Journal::forgetPayload(std::int64_t id) {
  auto it = kept_.find(id);
  if (it == kept_.end()) return;
  // Not yet in a file: nothing to remove. A file the flusher is writing
  // now is removed by the flusher when it finds the payload forgotten.
  if (unwritten_.erase(id) == 0) unlinks_.push_back(id);
  kept_bytes_ -= it->second;
  kept_.erase(it);
}

bool Journal::payloadWork() const { return !unwritten_.empty() || !unlinks_.empty(); }

void Journal::writePayloads(std::unique_lock<std::mutex>& lock) {
  // One writer at a time (the flusher, or Sync), so that Sync returns only
  // once a round of the flusher's under way has ended too. Taken in the
  // order payload_mu_, then mu_.
  lock.unlock();
  std::lock_guard payload_lock(payload_mu_);
  lock.lock();
  while (!unlinks_.empty()) {
    std::vector<std::int64_t> gone;
    gone.swap(unlinks_);
    lock.unlock();
    for (std::int64_t id : gone) {
      std::error_code ec;
      fs::remove(payloadPath(id), ec);
    }
    lock.lock();
  }
  while (!unwritten_.empty()) {
    const std::int64_t id = unwritten_.begin()->first;
    const std::string data = unwritten_.begin()->second;
    lock.unlock();
    base::Status s = file::MakePrivateDir(options_.payload_dir);
    if (s) s = file::WritePrivateFile(payloadPath(id), data);
    lock.lock();
    auto it = unwritten_.find(id);
    if (s && it != unwritten_.end()) {
      unwritten_.erase(it);  // on the disk now
      continue;
    }
    if (!s) {
      base::log::Warn("Job payload not kept", {{"id", id}, {"error", s.error()}});
      if (it != unwritten_.end()) forgetPayload(id);
    }
    std::error_code ec;
    fs::remove(payloadPath(id), ec);  // forgotten while it was written, or half written
  }
}

base::Result<std::string> Journal::Payload(std::int64_t id) const {
  const std::string name = "payload of job " + std::to_string(id);
  std::uint64_t size = 0;
  std::string sha;
  {
    std::lock_guard lock(mu_);
    auto job = jobs_.find(id);
    if (job == jobs_.end() || !kept_.contains(id)) {
      return base::Fail(name + " is not kept", base::ErrorKind::kNotFound);
    }
    if (auto u = unwritten_.find(id); u != unwritten_.end()) return u->second;
    size = job->second.job.size;
    sha = job->second.job.sha256;
  }
  auto data = base::files::ReadIfExists(payloadPath(id));
  if (!data) return base::Fail(data.error());
  if (!*data) return base::Fail(name + " is not kept", base::ErrorKind::kNotFound);
  if ((*data)->size() != size || Sha256Hex(**data) != sha) {
    return base::Fail(name + " is damaged");
  }
  return std::move(**data);
}

std::optional<Job> Journal::Find(std::int64_t id) const {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second.job;
}

std::optional<Job> Journal::FindByKey(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto k = by_key_.find(std::string(key));
  if (k == by_key_.end()) return std::nullopt;
  return jobs_.at(k->second).job;
}

std::vector<Job> Journal::List(const Query& q) const {
  const std::size_t limit = std::clamp<std::size_t>(q.limit, 1, kMaxList);
  std::vector<Job> out;
  std::lock_guard lock(mu_);
  for (auto it = jobs_.rbegin(); it != jobs_.rend() && out.size() < limit; ++it) {
    const Job& j = it->second.job;
    if (q.since && j.accepted < *q.since) break;  // older ones are older still
    if (!q.printer.empty() && j.printer != q.printer && j.resolved_printer != q.printer) continue;
    if (q.state && j.state != *q.state) continue;
    out.push_back(j);
  }
  return out;
}

base::Status Journal::Sync() {
  {
    std::unique_lock lock(mu_);
    writePayloads(lock);
    dirty_ = false;
  }
  // Also waits for a sync of the flusher's that is under way.
  std::lock_guard file_lock(file_mu_);
  if (!file_) return base::Ok();
  return file_->Sync();
}

void Journal::flusher() {
  std::unique_lock lock(mu_);
  for (;;) {
    flush_cv_.wait(lock, [this] { return dirty_ || payloadWork() || stop_; });
    writePayloads(lock);
    if (!dirty_) {
      if (stop_) return;  // all is written and synced
      continue;
    }
    dirty_ = false;
    lock.unlock();
    const auto start = chrono::steady_clock::now();
    base::Status s;
    {
      std::lock_guard file_lock(file_mu_);
      if (file_) s = file_->Sync();
    }
    lock.lock();
    ++syncs_;
    if (!s) {
      // What was written may not be on the disk: write it all again.
      writeFailed(s.error());
      retry_at_ = {};
    }
    flush_cv_.wait_until(lock, start + options_.sync_interval, [this] { return stop_; });
  }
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
  s.writable = writable_ && !broken_ && file_;
  return s;
}

std::size_t Journal::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace jobs
