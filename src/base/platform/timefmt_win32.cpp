// The local zone on Windows: the zone's rules for that moment, summer time
// included.
#include "base/platform/win32.h"
#include "base/timefmt.h"

namespace zorvent::timefmt {

Civil Local(std::chrono::system_clock::time_point t) {
  // FILETIME counts steps of 100 ns from 1601, so the seconds are scaled and moved to that start:
  // Unix second 1 becomes 116444736010000000.
  const std::int64_t ticks = UnixSeconds(t) * 10000000LL + 116444736000000000LL;
  // A moment before 1601 has no FILETIME.
  if (ticks < 0) return UTC(t);
  FILETIME ft{DWORD(std::uint64_t(ticks) & 0xFFFFFFFFu), DWORD(std::uint64_t(ticks) >> 32)};
  SYSTEMTIME utc{}, local{};
  FILETIME back{};
  if (::FileTimeToSystemTime(&ft, &utc) == 0 ||
      ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) == 0 ||
      ::SystemTimeToFileTime(&local, &back) == 0) {
    return UTC(t);
  }
  // The local clock reading is turned back into ticks as if it were UTC, so the difference is the
  // zone's offset: nine hours ahead gives 324000000000 ticks, or 32400 seconds.
  const std::int64_t localTicks =
      std::int64_t(std::uint64_t(back.dwHighDateTime) << 32 | back.dwLowDateTime);
  return {local.wYear,
          local.wMonth,
          local.wDay,
          local.wHour,
          local.wMinute,
          local.wSecond,
          long((localTicks - ticks) / 10000000LL)};
}

}  // namespace zorvent::timefmt
