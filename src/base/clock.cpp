#include "base/clock.h"

#include <cstdio>
#include <cstdlib>

namespace base {

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &tt);
#else
  localtime_r(&tt, &tm);
#endif
  return tm;
}

std::string RFC3339(std::chrono::system_clock::time_point t) {
  std::tm tm = LocalTime(t);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
#ifdef _WIN32
  // The offset from UTC, taken by comparing the local and UTC readings of t.
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_s(&utc, &tt);
  utc.tm_isdst = tm.tm_isdst;
  long offset = static_cast<long>(std::difftime(std::mktime(&tm), std::mktime(&utc)));
#else
  // The local reading carries its offset; mktime would look the zone up
  // again (a stat of /etc/localtime per call).
  long offset = tm.tm_gmtoff;
#endif
  std::string out = date;
  if (offset == 0) return out + "Z";
  char zone[48];
  long a = std::labs(offset) / 60;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 60, a % 60);
  return out + zone;
}

}  // namespace base
