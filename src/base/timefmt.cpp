/*
 * Turns time points into calendar fields and text, and RFC 3339 text back into time points. Both
 * writers fill a Civil first, UTCMillis through UTC and LocalRFC3339 through Local, and format its
 * fields. Times before 1970 are negative counts, so the splits into days, seconds and milliseconds
 * go through floorDiv. The parser works on fixed character positions and refuses the whole text at
 * the first mismatch.
 */
#include "base/timefmt.h"

#include <fmt/format.h>

#include <optional>

namespace zorvent::timefmt {
namespace {

// Floor division, so times before 1970 keep their milliseconds positive.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // Plain division truncates towards zero, so an inexact negative quotient comes out one too high:
  // -1 / 86400 gives 0 and is lowered to -1.
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  // duration_cast truncates towards zero; floor keeps -0.5 s in the second before.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return floorDiv(us, 1000000);
}

Civil UTC(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const std::int64_t secs = UnixSeconds(t);
  // Flooring keeps inDay within 0 to 86399. One second before 1970 has days = -1 and inDay =
  // 86399, which reads as 1969-12-31 23:59:59.
  const std::int64_t days = floorDiv(secs, 86400), inDay = secs - days * 86400;
  const year_month_day ymd{sys_days(std::chrono::days(days))};
  return {int(ymd.year()),
          int(unsigned(ymd.month())),
          int(unsigned(ymd.day())),
          int(inDay / 3600),
          int(inDay / 60 % 60),
          int(inDay % 60),
          0};
}

std::string UTCMillis(std::chrono::system_clock::time_point t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  std::int64_t secs = floorDiv(us, 1000000);
  // The rest after flooring is 0 to 999999 microseconds, so millis has at most three digits. For
  // us = -1500, secs is -1, the rest is 998500 and millis is 998.
  int millis = int((us - secs * 1000000) / 1000);
  const Civil c = UTC(t);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", c.year, c.month, c.day,
                     c.hour, c.minute, c.second, millis);
}

std::string LocalRFC3339(std::chrono::system_clock::time_point t) {
  const Civil c = Local(t);
  std::string stamp = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month,
                                  c.day, c.hour, c.minute, c.second);
  long off = c.offset;
  if (off == 0) return stamp + "Z";
  char sign = off < 0 ? '-' : '+';
  // Made positive before the split, so that no part carries a minus of its own: -12600 gives "-",
  // 3 hours and 30 minutes, written -03:30.
  if (off < 0) off = -off;
  return stamp + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off / 60) % 60);
}

std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s) {
  // Reads exactly n digits at a position; a sign, a space or the end of the text gives nothing.
  auto digits = [&s](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // The shortest accepted form, whole seconds with Z, has 20 characters. This check also makes the
  // fixed indexes below valid.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                           std::chrono::day(unsigned(*day))};
  // The range check above lets days such as February 30 through; ok() knows the length of each
  // month and the leap years.
  if (!ymd.ok()) return std::nullopt;
  std::size_t i = 19;
  nanoseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    // The first digit counts 100 million nanoseconds, so ".5" gives 500000000. After nine digits
    // scale is 0, and further digits are read but add nothing.
    std::int64_t scale = 100000000, ns = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ns += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
    frac = nanoseconds(ns);
  }
  seconds offset{0};
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    // digits checks its own bounds, so the offset parts may be asked for before the length is
    // known; the colon is read only after i + 3 is checked.
    auto oh = digits(i + 1, 2), om = digits(i + 4, 2);
    if (!oh || !om || i + 3 >= s.size() || s[i + 3] != ':' || *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    offset = hours(*oh) + minutes(*om);
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The fields show local time, which is ahead of UTC by the offset, so the offset is subtracted:
  // 21:34:56+09:00 is 12:34:56 UTC.
  const auto local = sys_days(ymd) + hours(*hour) + minutes(*minute) + seconds(*second);
  return time_point_cast<system_clock::duration>(local - offset + frac);
}

}  // namespace zorvent::timefmt
