// Time stamps in the two forms the updater writes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvent::timefmt {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// UTC with exactly three digits of milliseconds, truncated: 2025-03-01T12:34:56.789Z.
std::string UTCMillis(std::chrono::system_clock::time_point t);

// Local time with whole seconds and the zone offset: 2025-03-01T21:34:56+09:00,
// or ...Z when the offset is zero.
std::string LocalRFC3339(std::chrono::system_clock::time_point t);

// A moment as a wall clock shows it, with the zone's offset from UTC in seconds.
struct Civil {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  long offset = 0;
};

// The moment in UTC (offset 0).
Civil UTC(std::chrono::system_clock::time_point t);

// The moment in the system's local zone, offset included.
Civil Local(std::chrono::system_clock::time_point t);

// Whole seconds since 1970-01-01 00:00:00 UTC, rounded towards the past.
std::int64_t UnixSeconds(std::chrono::system_clock::time_point t);

// Parses an RFC 3339 date and time: a fraction of any length, zone Z or
// +hh:mm/-hh:mm. Nothing for any other text.
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s);

}  // namespace zorvent::timefmt
