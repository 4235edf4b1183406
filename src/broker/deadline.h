// Wall-clock times on the wire: the deadline a service sets on a command
// (user property "expires_at", RFC 3339, or "deadline_ms", Unix time in
// milliseconds) and the time the hub's status was published. Portable: no
// time zone database, only the offset the text carries.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace broker {

using WallClock = std::chrono::system_clock;

// Reads "2027-01-04T12:00:00Z", "2027-01-04t12:00:00.250+01:00" and the
// like (a fraction of any length, "Z" or an offset); an error names the
// fault. Leap seconds (":60") are refused.
base::Result<WallClock::time_point> ParseRFC3339(std::string_view text);

// t in UTC with milliseconds: "2027-01-04T12:00:00.250Z".
std::string FormatUTC(WallClock::time_point t);

// A command's deadline from its user properties: the earlier of the two
// when both are given; nullopt when neither is; an error naming the
// property when one cannot be read.
base::Result<std::optional<WallClock::time_point>> ReadDeadline(
    const std::optional<std::string>& expires_at, const std::optional<std::string>& deadline_ms);

}  // namespace broker
