#include <time.h>

#include "base/clock.h"

namespace base {

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

long UtcOffset(std::chrono::system_clock::time_point, const std::tm& local) {
  // The local reading carries its offset; mktime would look the zone up
  // again (a stat of /etc/localtime per call).
  return local.tm_gmtoff;
}

}  // namespace base
