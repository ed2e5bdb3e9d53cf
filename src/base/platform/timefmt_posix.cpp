// The local zone on Linux and macOS.
#include <ctime>

#include "base/timefmt.h"

namespace zorvent::timefmt {

Civil Local(std::chrono::system_clock::time_point t) {
  const std::time_t tt = static_cast<std::time_t>(UnixSeconds(t));
  std::tm tm{};
  if (::localtime_r(&tt, &tm) == nullptr) return UTC(t);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,        tm.tm_hour,
          tm.tm_min,         tm.tm_sec,     long(tm.tm_gmtoff)};
}

}  // namespace zorvent::timefmt
