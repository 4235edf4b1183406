// Local time for logs, file names and reports.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace base {

// The broken-down local time of t (the system's time zone).
std::tm LocalTime(std::chrono::system_clock::time_point t);

// The local time's offset from UTC at t in seconds, east of UTC positive;
// local is LocalTime(t).
long UtcOffset(std::chrono::system_clock::time_point t, const std::tm& local);

// t in RFC 3339 form with the local offset and whole seconds:
// "2026-12-16T14:03:07+01:00" ("Z" when the offset is zero).
std::string RFC3339(std::chrono::system_clock::time_point t);

}  // namespace base
