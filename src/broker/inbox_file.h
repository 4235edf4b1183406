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
// "correlation":<base64>,"expires_at":<RFC 3339>, "service_expires_at" and
// "service_deadline_ms" as sent}), and {"done":N} once it
// was answered (or refused, or expired). Only messages whose token was
// checked are written, and no token is: a message read back counts as
// admitted. A torn or unreadable line is skipped (a WARN names it). On
// opening, the messages without their "done" are the pending ones, and the
// file is written again with only them.
//
// Durability. Add writes the line (write(2)) before it returns, so a
// message is in the file before anything else happens to it and survives
// the hub being killed at any moment. It reaches the disk by group commit,
// as the job journal's records do: a syncer thread syncs the file
// (fdatasync; FlushFileBuffers) at most once per sync interval (a second)
// while there are unsynced lines, so a power cut loses at most about the
// last second of messages. (Waiting for the disk on each message would
// cost a receipt through the broker a sync of its own, several times its
// round trip.) Done is written the same way: a "done" lost to a power cut
// runs the message again, and a keyed print then answers what it answered
// the first time, printing nothing (the job journal).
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
#include <thread>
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
  // The service's own deadline, its user properties as sent (deadline.h).
  std::optional<std::string> service_expires_at;
  std::optional<std::string> service_deadline_ms;
};

class InboxFile {
 public:
  // Opens (or creates) the inbox at path; the pending messages are those
  // that TakePending hands out. Starts the syncer.
  static std::unique_ptr<InboxFile> Open(
      std::filesystem::path path,
      std::chrono::milliseconds sync_interval = std::chrono::milliseconds(1000));
  // Syncs what is written and stops the syncer.
  ~InboxFile();
  InboxFile(const InboxFile&) = delete;
  InboxFile& operator=(const InboxFile&) = delete;

  // The messages found pending at opening, once: later calls get none.
  std::vector<Kept> TakePending();
  // Records m (its id is set here); written when it returns.
  std::uint64_t Add(Kept m);
  // The message id was answered: it is not run again.
  void Done(std::uint64_t id);
  // Messages added and not done.
  std::size_t Live() const;
  // Group commits since opening.
  std::size_t syncs() const;

 private:
  InboxFile(std::filesystem::path path, std::chrono::milliseconds sync_interval)
      : path_(std::move(path)), sync_interval_(sync_interval) {}
  void load();
  void append(const std::string& line);  // under mu_
  void syncer();

  const std::filesystem::path path_;
  const std::chrono::milliseconds sync_interval_;
  mutable std::mutex mu_;
  std::condition_variable sync_cv_;  // wakes the syncer: lines to sync, or stop
  // Null, or failed_: memory only. Replaced only while no sync is under
  // way (the syncer holds it without mu_).
  std::unique_ptr<jobs::file::AppendFile> file_;
  bool failed_ = false;  // a write failed (logged once)
  std::uint64_t next_id_ = 1;
  bool dirty_ = false;    // lines written since the last sync
  bool syncing_ = false;  // the syncer is in a sync, without mu_
  bool stop_ = false;
  std::size_t syncs_ = 0;
  std::size_t live_ = 0;
  std::uint64_t file_bytes_ = 0;
  std::vector<Kept> pending_;
  std::thread syncer_;
};

// The inbox beside the settings file at settings_file
// (".zanto_broker.inbox" in its directory), opened on first use and kept
// for the rest of the process.
InboxFile& InboxFor(const std::filesystem::path& settings_file);

}  // namespace broker
