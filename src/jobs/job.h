// A print job's record: what the hub was asked to print, where it went and
// how it ended. The journal (journal.h) keeps one per `print` and `escpos`
// job; this file has the record itself, its JSON form and the texts that
// callers answer with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace jobs {

// Times are kept to the millisecond, as they are written.
using Time = std::chrono::sys_time<std::chrono::milliseconds>;

enum class State {
  kQueued,   // accepted; nothing has gone out yet
  kSending,  // the bytes are on their way to the printer
  kSent,     // handed over; nothing confirmed that it printed
  kPrinted,  // the printer or its spooler confirmed it
  kFailed,   // ended with an error (the record's reason)
  kUnknown,  // the hub stopped while the job was being sent
};

// "queued", "sending", "sent", "printed", "failed", "unknown".
std::string_view StateName(State s);
std::optional<State> ParseState(std::string_view name);
// Whether a job in this state is over (sent, printed, failed, unknown).
bool IsFinal(State s);

// Which way the bytes went.
enum class Road {
  kNone,           // not known yet (the job has not started sending)
  kSocket,         // raw TCP
  kDevice,         // a device path
  kPath,           // a file path
  kSmb,            // an SMB printer share
  kSpooler,        // the system's print spooler
  kLabelTool,      // the brother_ql tool
  kLabelFallback,  // the label printed as an image through the spooler
  kA4,             // an A4 document through the shell
};

// "", "socket", "device", "path", "smb", "spooler", "label_tool",
// "label_fallback", "a4".
std::string_view RoadName(Road r);
std::optional<Road> ParseRoad(std::string_view name);

struct Job {
  std::int64_t id = 0;  // unique on this hub, increasing, never reused
  State state = State::kQueued;
  Time accepted{};
  std::optional<Time> finished;  // when the job reached a final state
  std::string command;           // "print" or "escpos"
  std::string printer;           // as the request named it
  std::string resolved_printer;  // after alias resolution
  Road road = Road::kNone;
  // Where the bytes went, as the caller chose to record it: a host and
  // port, a path, a share, a spooler queue. The journal stores it as given
  // and shows it to anyone who lists jobs: callers must never put a
  // password or other secret in it (an SMB destination is server and share,
  // never the credentials).
  std::string destination;
  std::uint64_t size = 0;  // payload bytes
  std::string sha256;      // of the payload, lower-case hex
  std::string job_key;     // empty when the request gave none
  std::optional<std::int64_t> spooler_job_id;
  std::string reason;  // failed: the error text answered
  std::string output;  // the result text answered ("Sent", the label tool's output)
  std::optional<std::int64_t> reprint_of;  // the job that this one prints again
  // A failed job whose bytes never left for the printer (no connection,
  // refused, a payload that does not decode): the next request with its
  // key tries it again, as a new job that names it in retry_of.
  bool nothing_sent = false;
  std::optional<std::int64_t> retry_of;  // the failed job with the same key that this one retries
  // The request's parameters that shape what is printed, beyond the
  // printer and the payload (a text label's "text", "align" and "font"),
  // so that a reprint prints the same.
  base::json::Object options;

  friend bool operator==(const Job&, const Job&) = default;
};

// The record as a JSON object, keys in this order: "id", "state",
// "accepted", "finished", "command", "printer", "resolved_printer", "road",
// "destination", "size", "sha256", "job_key", "spooler_job_id", "reason",
// "output", "reprint_of", "nothing_sent", "retry_of", "options". Times are
// RFC 3339 in UTC with milliseconds ("2026-12-16T13:03:07.250Z").
// "finished", "road", "destination", "job_key", "spooler_job_id", "reason",
// "output", "reprint_of", "nothing_sent" (only true is written), "retry_of"
// and "options" are left out when empty or absent.
base::json::Value ToJson(const Job& j);
// Reads what ToJson writes. Keys it does not know are ignored; "id" (a
// positive integer), "state", "accepted" and "command" are required, and
// every key present must have its type. Times may have any fraction of a
// second (kept to the millisecond) and any offset.
base::Result<Job> FromJson(const base::json::Value& v);

// t as RFC 3339 in UTC with milliseconds: "2026-12-16T13:03:07.250Z".
std::string FormatTime(Time t);
// An RFC 3339 date and time ("T" or a space between, "Z" or an offset).
std::optional<Time> ParseTime(std::string_view text);

// Job keys: 1 to 128 printable ASCII characters (codes 32 to 126).
inline constexpr std::size_t kMaxKeyLength = 128;
// Fails with "job key must be 1 to 128 printable ASCII characters (codes
// 32 to 126)".
base::Status ValidateKey(std::string_view key);

// What a repeated request with a job's key answers in the envelope: the
// first request's output and error (nullopt: no error).
struct Answer {
  std::string output;
  std::optional<std::string> error;
  friend bool operator==(const Answer&, const Answer&) = default;
};
// The answer of a job in a final state: sent and printed answer their
// output; failed its output and its reason, and so does a sent job with a
// reason (a wait that ran out while its spooler holds it); unknown answers
// the error
// `job 7 with key "K" was cut off while sending; its state is unknown: use
// reprint to print it again` (the key in double quotes with backslash
// escapes; "job 7 was cut off ..." for a job without a key).
Answer AnswerOf(const Job& j);

// The key in double quotes, '"' and '\' escaped with a backslash.
std::string QuoteKey(std::string_view key);

}  // namespace jobs
