// The journal file's lines (journal.h): the header that opens the file,
// one line per record, and the bounds that every record's texts keep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "jobs/job.h"

namespace jobs {

// The longest printer name, destination or other text field of a new job;
// a job beyond it is refused before it is recorded.
inline constexpr std::size_t kMaxField = 4096;
// The longest reason or output text kept; longer ones are cut (at a
// character boundary) with "..." at the end.
inline constexpr std::size_t kMaxText = 4096;
// The longest line that loading reads as a record; a longer one is set
// aside (a record within the bounds above is far shorter).
inline constexpr std::size_t kMaxLine = 256 * 1024;

// {"format":"zanto-jobs","version":1,"next_id":N} and a line feed.
std::string HeaderLine(std::int64_t next_id);
// The record's line: ToJson(j) and a line feed.
std::string RecordLine(const Job& j);

// What the first line of a file says of it.
enum class Opening {
  kHeader,   // this format's header: *next_id is its next id
  kForeign,  // a header of another format or version: the file is not ours to read
  kOther,    // no header (a record, or an unreadable line)
};
Opening ReadHeader(const base::json::Value& v, std::int64_t* next_id);

// A positive integer under key of a parsed line, when it has one.
std::optional<std::int64_t> PositiveAt(const base::json::Value& v, const char* key);

// text cut to at most kMaxText bytes at a character boundary, "..." ending
// a cut one.
std::string Bounded(std::string text);

// Fails with "<what> is too long (N bytes; at most 4096)" when text is
// longer than kMaxField.
base::Status CheckField(std::string_view what, std::string_view text);
// CheckField over the options' text values, named "option \"K\"".
base::Status CheckOptions(const base::json::Object& options);

}  // namespace jobs
