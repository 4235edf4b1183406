#include <time.h>

#include "base/clock.h"

namespace base {

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_s(&tm, &tt);
  return tm;
}

long UtcOffset(std::chrono::system_clock::time_point t, const std::tm& local) {
  // Taken by comparing the local and UTC readings of t.
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_s(&utc, &tt);
  utc.tm_isdst = local.tm_isdst;
  std::tm copy = local;
  return static_cast<long>(std::difftime(std::mktime(&copy), std::mktime(&utc)));
}

}  // namespace base
