#include "base/timefmt.h"

#include <fmt/format.h>

#include <ctime>

namespace zorvent::timefmt {
namespace {

// Floor division, so times before 1970 keep their milliseconds positive.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  // duration_cast truncates towards zero; floor keeps -0.5 s in the second before.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return floorDiv(us, 1000000);
}

std::string UTCMillis(std::chrono::system_clock::time_point t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  std::int64_t secs = floorDiv(us, 1000000);
  int millis = int((us - secs * 1000000) / 1000);
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string LocalRFC3339(std::chrono::system_clock::time_point t) {
  std::time_t tt = static_cast<std::time_t>(UnixSeconds(t));
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string stamp = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  long off = tm.tm_gmtoff;
  if (off == 0) return stamp + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return stamp + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off / 60) % 60);
}

}  // namespace zorvent::timefmt
