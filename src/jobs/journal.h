// The job journal: the record of every `print` and `escpos` job, kept in a
// file beside the settings file, with the jobs' payloads kept for reprint
// and exactly-once printing by job key.
//
// The file. JSON lines, appended only: a header line first
// ({"format":"zanto-jobs","version":1,"next_id":N}), then one line per
// change of a record, each holding the whole record (job.h's ToJson). On
// opening, the last line of an id wins. The file is rewritten (compacted)
// when it has grown past twice the size of its live records and past
// Options::compact_threshold: the live records go to a new file
// ("<file>.compact"), which is flushed and renamed over the journal. The
// header carries the next id, so ids are never handed out twice, also
// after the records holding the highest ids were dropped.
//
// Durability. A change is written to the file (write(2), or WriteFile)
// before the call that makes it returns: a job's record is in the file
// before its bytes go anywhere, and it survives the hub being killed. It
// reaches the disk by group commit: a flusher thread syncs the file
// (fdatasync; FlushFileBuffers) at most once per Options::sync_interval
// (a second) while there are unsynced lines, so a power cut loses at most
// about the last second of changes. A torn last line (a crash in the middle
// of a write) is dropped on the next opening.
//
// Opening never fails and never stops printing. A missing file is an
// empty journal. The file is read line by line (journal_reader.h): every
// record that reads is kept; when some lines do not (other than a torn last
// one), the file as it was is set aside under
// "<file>.unreadable-<YYYYmmdd-HHMMSS>" (base::files::SetAside; a WARN
// record "Job journal lines set aside" naming their numbers), and the
// journal is written again from its good records. A file whose first line is the
// header of another format or version is set aside whole under that name
// (WARN "Job journal set aside"). Records found `queued` or `sending`
// become `unknown` (the hub stopped while sending them), and that is
// written.
//
// Ids never go back. Beside the header's next id, a high-water file
// (Options::high_water: "<file>.next_id") keeps the next id apart from the
// records; the flusher writes it (atomically, within about a second) as
// ids are handed out, so that a journal truncated, replaced or set aside
// goes on above every id it ever handed out.
//
// Failing closed. A keyed job promises to print once, and only its record
// keeps that promise: when its record cannot be written to the file,
// Begin refuses it before any byte is sent ("the job journal cannot be
// written: <cause>"). A job without a key goes on (it promises nothing);
// the journal keeps its records in memory, logs ERROR "Job journal write
// failed" at most once a minute, and tries again by rewriting the whole
// file at most once a second. A file that exists but cannot be read (or,
// damaged, cannot have its bad lines saved) is never written over: the
// journal stays in memory and refuses keyed jobs until the next start.
// WriteError tells the status views.
//
// Bounds. A new job's printer names, destination and options' texts are at
// most kMaxField bytes each (Begin refuses a longer one); reasons and
// outputs are cut to kMaxText; keys are at most kMaxKeyLength.
//
// Retry. A job that failed before any of its bytes left for the printer
// (Job::nothing_sent) does not hold its key: the next Begin with the key
// starts a new job with retry_of naming it. A job that may have printed in
// part (`unknown`, or failed after bytes went out) keeps its key.
//
// Retention: at most Limits::max_jobs records, none older than
// Limits::max_age (by the time it finished, or was accepted); jobs still in
// progress are never dropped. A job key is remembered as long as its
// record is kept.
//
// Payloads: the bytes of the most recent jobs, at most
// Limits::payload_jobs of them and Limits::payload_bytes in all, one file
// per job ("<id>.bin") in Options::payload_dir, written (and removed) by
// the flusher thread, off the job's way, within about a second (Sync
// writes them at once), owner-only (0600 in a 0700
// folder on POSIX; on Windows the folder's default ACL under the user's
// profile: that user, the system and administrators). They are removed as
// they fall out of those bounds and when their record is dropped. They are
// not flushed to the disk: Payload checks size and SHA-256 against the
// record.
//
// Thread-safe: any number of command threads may use one journal at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "jobs/file.h"
#include "jobs/job.h"
#include "jobs/journal_reader.h"
#include "jobs/record_format.h"

namespace jobs {

// How much the journal keeps. The wiring fills it from the settings.
struct Limits {
  std::size_t max_jobs = 10000;         // records; at least 1 is kept
  std::chrono::hours max_age{24 * 30};  // at least an hour
  // Kept payloads; 0 for either turns keeping off. A payload larger than
  // payload_bytes is not kept.
  std::size_t payload_jobs = 200;
  std::uint64_t payload_bytes = 64ull * 1024 * 1024;
};

struct Options {
  std::filesystem::path path;         // the journal file
  std::filesystem::path payload_dir;  // the kept payloads' folder
  Limits limits;
  // The wall clock for the records' times and for retention; the system
  // clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
  // The file is compacted only once it is larger than this.
  std::uint64_t compact_threshold = 1024 * 1024;
  // The group commit's interval.
  std::chrono::milliseconds sync_interval{1000};
  // The high-water file; empty: "<path>.next_id".
  std::filesystem::path high_water;
};

// The journal's files beside the settings file: ".zanto_jobs.journal",
// the folder ".zanto_jobs.payloads" and the lock ".zanto_jobs.lock" in the
// settings file's directory.
struct Paths {
  std::filesystem::path journal;
  std::filesystem::path payloads;
  std::filesystem::path lock;
};
Paths PathsBeside(const std::filesystem::path& settings_file);

// The most jobs that List returns.
inline constexpr std::size_t kMaxList = 500;

// A job as the print path starts it.
struct NewJob {
  std::string command;           // "print" or "escpos"
  std::string printer;           // as asked
  std::string resolved_printer;  // after the alias; the escpos destination
  std::string job_key;           // empty: none
  std::optional<std::int64_t> reprint_of;
  // The bytes that the job prints: the record's size and SHA-256 are taken
  // from them, and they are kept for reprint within the limits. The caller
  // chooses which form counts (the decoded bytes; a text label's text) and
  // passes the same form for the same job every time.
  std::string_view payload;
  base::json::Object options;  // see Job::options
  // The way the bytes will go, when the caller knows it before the job is
  // recorded: the job then starts as `sending` (one line in the file, not
  // two). kNone: it starts `queued`, and Ticket::Sending tells the way.
  Road road = Road::kNone;
  std::string destination;  // see Job::destination: never a password
};

class Journal;

// A new job's handle: the caller prints and reports how it went. Each
// report is in the file when it returns (see Durability above); the first
// of Sent, Printed and Failed ends the job and later reports are ignored.
// A ticket destroyed before the job ended ends it: `failed` ("the job ended
// before it was sent") when it never started sending, else `unknown`, so
// that nobody waits for it forever. The journal must outlive its tickets.
class Ticket {
 public:
  Ticket(Ticket&& o) noexcept : journal_(o.journal_), id_(o.id_) { o.journal_ = nullptr; }
  Ticket& operator=(Ticket&&) = delete;
  Ticket(const Ticket&) = delete;
  ~Ticket();

  std::int64_t id() const { return id_; }
  // The bytes are about to go out this way. destination is stored and
  // listed as given: never a password (see Job::destination).
  void Sending(Road road, std::string destination);
  // Handed over (`sent`) or confirmed (`printed`), with the result text
  // that the command answers and the spooler's job id where there is one.
  // A job that the spooler still holds after a wait ran out is `sent` with
  // the wait's error as its reason (it may yet print).
  void Sent(std::string output, std::optional<std::int64_t> spooler_job_id = std::nullopt,
            std::string reason = {});
  void Printed(std::string output, std::optional<std::int64_t> spooler_job_id = std::nullopt);
  // Ended with the error text that the command answers (its reason), and
  // the result text answered beside it, if any. nothing_sent: no byte of
  // the job left for the printer, so that the next request with its key
  // prints it (Job::nothing_sent).
  void Failed(std::string reason, std::string output = {}, bool nothing_sent = false);

 private:
  friend class Journal;
  Ticket(Journal* j, std::int64_t id) : journal_(j), id_(id) {}
  Journal* journal_;
  std::int64_t id_;
};

// What Begin gives: a new job to print, or the job that the key already
// names, in a final state.
struct Begun {
  std::optional<Ticket> ticket;  // set: a new job; the caller prints it
  Job job;                       // the new job as recorded, or the key's earlier job
  bool is_new() const { return ticket.has_value(); }
};

struct Query {
  std::string printer;  // matches the printer as asked or as resolved; empty: any
  std::optional<State> state;
  std::optional<Time> since;  // accepted at or after
  std::size_t limit = 100;    // 1 to kMaxList; larger ones count as kMaxList
};

// Figures for tests, benchmarks and the status view.
struct Stats {
  std::size_t jobs = 0;           // records kept
  std::uint64_t file_bytes = 0;   // the journal file's size
  std::uint64_t live_bytes = 0;   // what a compacted file would hold
  std::size_t compactions = 0;    // since opening
  std::size_t syncs = 0;          // group commits since opening
  std::size_t kept_payloads = 0;  // payload files
  std::uint64_t kept_bytes = 0;   // their size
  std::int64_t next_id = 0;
  bool writable = false;  // the file takes changes (false: memory only)
  std::string error;      // WriteError's text when not writable
};

class Journal {
 public:
  // Opens (or creates) the journal; see Opening above. Starts the flusher.
  static std::unique_ptr<Journal> Open(Options options);
  // Syncs what is not yet synced and stops the flusher. No ticket may be
  // left.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Starts a job. Without a key: always a new job (`queued`, or `sending`
  // when its road is given). With a key
  // (ValidateKey's error when it is not one):
  // - a key that no kept record has: a new job with that key;
  // - a key whose job has the same command, resolved printer, payload
  //   (size and SHA-256) and reprint_of: that job, once it is in a final
  //   state, waiting while it is still running; the caller answers
  //   AnswerOf(job) (for `unknown`: the job was cut off, and only reprint
  //   prints it again); when that job failed with nothing sent, a new job
  //   with retry_of naming it, which takes the key;
  // - a key whose job differs in those: the error
  //   `job key "K" was used for another job`.
  // Of any number of concurrent calls with one key, exactly one gets the
  // new job. The payload is kept (see Payloads) before Begin returns.
  // Fails with CheckField's error for a text beyond the bounds, and, for a
  // keyed job whose record cannot be written, "the job journal cannot be
  // written: <cause>" (nothing is recorded).
  base::Result<Begun> Begin(const NewJob& job);

  // A `sent` job that its spooler has since let go unprinted (cancelled
  // on request) becomes `failed` with the reason "cancelled"; other jobs
  // stay as they are.
  void Cancelled(std::int64_t id);

  std::optional<Job> Find(std::int64_t id) const;
  std::optional<Job> FindByKey(std::string_view key) const;
  // The jobs that match, newest first, at most query.limit.
  std::vector<Job> List(const Query& query) const;
  // The kept payload of a job: kNotFound "payload of job N is not kept"
  // when there is none (never kept, dropped, or no such job), and "payload
  // of job N is damaged" when the file no longer matches the record.
  base::Result<std::string> Payload(std::int64_t id) const;

  // Syncs now what is not yet synced (the flusher does it within a second).
  base::Status Sync();
  Stats stats() const;
  // How many Begin calls are waiting for a running job with their key.
  std::size_t waiting() const;
  // Why the file does not take changes ("the job journal cannot be
  // written: ..."); nullopt while it does.
  std::optional<std::string> WriteError() const;

 private:
  struct Entry {
    Job job;
    std::string line;  // the record's current line in the file, with its line feed
  };

  explicit Journal(Options options);
  friend class Ticket;

  Time now() const;
  // The reading of the file at opening (journal_load.cpp).
  void load();
  // Moves the foreign journal out of the way and logs it; when it cannot
  // be moved, the journal stays in memory only.
  void setAside(const std::string& fault);
  // Saves the unreadable lines beside the journal and logs them; false
  // when they could not be saved.
  bool setAsideLines(const std::vector<std::size_t>& bad);
  // The file stays untouched for this run: memory only, keyed jobs refused.
  void memoryOnly(base::Error why);
  // Applies a change of job id to its record and writes it. The caller
  // holds mu_.
  void change(std::int64_t id, const std::function<void(Job&)>& fn);
  // Writes e's record (after a change); fails when it is not in the file
  // (journal_write.cpp). The caller holds mu_.
  base::Status persist(Entry& e);
  // Rewrites the file from the live records. The caller holds mu_.
  base::Status rewrite();
  void writeFailed(const base::Error& e);
  // Writes the high-water file when ids went past it; takes lock (on mu_)
  // off while it touches the disk.
  void writeHighWater(std::unique_lock<std::mutex>& lock);
  // Drops records beyond the limits (retention.cpp). The caller holds mu_.
  void retain();
  using Entries = std::map<std::int64_t, Entry>;
  Entries::iterator drop(Entries::iterator it);
  // Kept payloads (payload_store.cpp). Keeps a new job's payload; takes
  // mu_ itself.
  void keep(std::int64_t id, std::string_view payload);
  void forgetPayload(std::int64_t id);
  // Whether payload files wait to be written or removed (under mu_).
  bool payloadWork() const;
  // Writes the payloads not yet in files and removes the files of those
  // forgotten; takes lock (on mu_) off while it touches the disk.
  void writePayloads(std::unique_lock<std::mutex>& lock);
  std::filesystem::path payloadPath(std::int64_t id) const;
  // Reads the kept payload files at opening. The caller holds mu_.
  void loadPayloads();
  void flusher();  // flusher.cpp
  void finish(std::int64_t id, State state, std::string output, std::string reason,
              std::optional<std::int64_t> spooler_job_id, bool nothing_sent = false);
  void abandon(std::int64_t id);

  const Options options_;
  mutable std::mutex mu_;
  Entries jobs_;
  std::unordered_map<std::string, std::int64_t> by_key_;
  std::int64_t next_id_ = 1;
  std::uint64_t file_bytes_ = 0;
  std::uint64_t live_bytes_ = 0;
  bool writable_ = true;  // false: the file is never touched (memoryOnly)
  bool broken_ = false;   // the last write failed: the next change rewrites the file
  std::optional<base::Error> write_error_;                // why, while broken_ or not writable_
  std::chrono::steady_clock::time_point retry_at_{};      // the next rewrite's earliest time
  std::chrono::steady_clock::time_point error_log_at_{};  // the next ERROR's earliest time
  std::int64_t high_water_ = 0;     // the next id as the high-water file holds it
  bool high_water_failed_ = false;  // its last write failed: tried again with the next sync
  std::filesystem::path high_water_path_;
  std::size_t compactions_ = 0;
  std::size_t syncs_ = 0;
  std::size_t waiting_ = 0;
  std::condition_variable ended_;  // a job reached a final state
  // Kept payloads: id to size.
  std::map<std::int64_t, std::uint64_t> kept_;
  std::uint64_t kept_bytes_ = 0;
  // Kept payloads that the flusher has not yet written to their files, and
  // the files it is to remove. Payload answers from the first until then.
  std::map<std::int64_t, std::string> unwritten_;
  std::vector<std::int64_t> unlinks_;
  std::mutex payload_mu_;  // held by whoever writes payload files (writePayloads)

  // The open file: changed under mu_ and file_mu_; writes hold mu_, the
  // flusher's sync holds file_mu_ (so that appends go on while it syncs).
  mutable std::mutex file_mu_;
  std::unique_ptr<file::AppendFile> file_;
  bool dirty_ = false;  // unsynced lines (under mu_)
  bool stop_ = false;
  std::condition_variable flush_cv_;
  std::thread flusher_;
};

}  // namespace jobs
