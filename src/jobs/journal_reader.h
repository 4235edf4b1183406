// Reading a journal file at opening (journal.h), line by line: every
// record that reads is kept, and the lines that do not are only counted
// out, so that one damaged line costs that line, not the journal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "jobs/job.h"

namespace jobs {

// What the file held.
struct Reading {
  std::map<std::int64_t, Job> jobs;  // the last line of each id
  std::int64_t next_id = 1;          // above every id that any line names
  std::uint64_t size = 0;            // the file's size in bytes
  bool found = false;                // the file exists
  bool headed = false;               // its first line is this format's header
  bool torn = false;  // a torn last line (no line feed, or not a record) was left out
  // The numbers (from 1) of the unreadable lines other than a torn last one.
  std::vector<std::size_t> bad;
  // Set: the file is not a journal of this format and version (its first
  // line is another's header); only its ids are read (next_id).
  std::optional<std::string> foreign;
};

// Reads the journal at path; a missing file is an empty reading. Fails
// only when the file exists and cannot be read ("read PATH: ...").
base::Result<Reading> ReadJournal(const std::filesystem::path& path);

// "3, 7, 12" (at most 20 numbers, then ", ...").
std::string LineNumbers(const std::vector<std::size_t>& bad);

// The number kept in a high-water file (a decimal id and a line feed);
// nullopt when the file is missing or holds no such number.
std::optional<std::int64_t> ReadHighWater(const std::filesystem::path& path);

}  // namespace jobs
