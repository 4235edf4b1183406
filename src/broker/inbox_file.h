// The broker's durable inbox: the printing commands that arrived through
// the broker and have not yet been answered, kept in a file beside the job
// journal, so that a hub that stops (kill -9, a power cut after the sync,
// SIGTERM with jobs waiting) runs them at its next start. The client
// library acknowledges a message to the broker as it arrives, before the
// hub has run it: the broker never sends it again, and only this file
// remembers it.
//
// The file (".zanto_broker.inbox"). JSON lines, appended only: a message
// as it arrives ({"id":N,"command":..,"payload":<base64>,"response_topic":..,
// "correlation":<base64>,"expires_at":<RFC 3339>}), and {"done":N} once it
// was answered (or refused, or expired). Only messages whose token was
// checked are written, and no token is: a message read back counts as
// admitted. A torn or unreadable line is skipped (a WARN names it). On
// opening, the messages without their "done" are the pending ones, and the
// file is written again with only them.
//
// Durability. Add writes the line (write(2)) before it returns; Synced
// waits until it is on the disk (fdatasync, shared by every caller waiting
// at that moment: a group commit), which is done before the message runs.
// Done is written but not synced: a "done" lost to a power cut runs the
// message again, and a keyed print answers what it answered the first
// time, printing nothing (the job journal).
//
// A file that cannot be written leaves the inbox in memory (logged ERROR
// "Broker inbox write failed" once): messages still run, only without the
// promise across a stop.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "jobs/file.h"

namespace broker {

// A message as the inbox keeps it.
struct Kept {
  std::uint64_t id = 0;
  std::string command;
  std::string payload;
  std::string response_topic;
  std::string correlation;
  // The wall-clock moment its message expiry ends (nullopt: none): a stop
  // does not make a message live longer than its sender allowed.
  std::optional<std::chrono::system_clock::time_point> expires_at;
};

class InboxFile {
 public:
  // Opens (or creates) the inbox at path; the pending messages are those
  // that Pending hands out.
  static std::unique_ptr<InboxFile> Open(std::filesystem::path path);
  InboxFile(const InboxFile&) = delete;
  InboxFile& operator=(const InboxFile&) = delete;

  // The messages found pending at opening, once: later calls get none.
  std::vector<Kept> TakePending();
  // Records m (its id is set here); written when it returns.
  std::uint64_t Add(Kept m);
  // Waits until the line of id is on the disk (or the file failed).
  void Synced(std::uint64_t id);
  // The message id was answered: it is not run again.
  void Done(std::uint64_t id);
  // Messages added and not done.
  std::size_t Live() const;

 private:
  explicit InboxFile(std::filesystem::path path) : path_(std::move(path)) {}
  void load();
  void append(const std::string& line);  // under mu_

  const std::filesystem::path path_;
  mutable std::mutex mu_;
  std::condition_variable synced_cv_;
  // Null, or failed_: memory only. Replaced only while no sync is under
  // way (Synced holds it without mu_).
  std::unique_ptr<jobs::file::AppendFile> file_;
  bool failed_ = false;  // a write failed (logged once)
  std::uint64_t next_id_ = 1;
  std::uint64_t written_ = 0;  // the highest id whose line is written
  std::uint64_t synced_ = 0;   // the highest id whose line is on the disk
  bool syncing_ = false;
  std::size_t live_ = 0;
  std::uint64_t file_bytes_ = 0;
  std::vector<Kept> pending_;
};

// The inbox beside the settings file at settings_file
// (".zanto_broker.inbox" in its directory), opened on first use and kept
// for the rest of the process.
InboxFile& InboxFor(const std::filesystem::path& settings_file);

}  // namespace broker
