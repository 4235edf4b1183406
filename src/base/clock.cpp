/*
 * Joins the platform's local reading and UTC offset into one timestamp string.
 */
#include "base/clock.h"

#include <cstdio>
#include <cstdlib>

namespace base {

std::string RFC3339(std::chrono::system_clock::time_point t) {
  std::tm tm = LocalTime(t);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  const long offset = UtcOffset(t, tm);
  std::string out = date;
  if (offset == 0) return out + "Z";
  char zone[48];
  // Minutes without the sign, which is printed apart: -19800 gives 330, hence "-05:30".
  long a = std::labs(offset) / 60;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 60, a % 60);
  return out + zone;
}

}  // namespace base
