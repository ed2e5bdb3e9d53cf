/*
 * Checks conversion between clock times and RFC 3339 text, in UTC and in the local zone, plus
 * whole Unix seconds. Expected values are fixed instants around 1740832496 and the epoch. Local
 * output depends on the process-wide TZ variable, so those tests run in a fixture that puts it
 * back.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace zorvent::timefmt {
namespace {

using std::chrono::system_clock;

// The microseconds are added to the seconds even when those are negative: at(-1, 500000) is half a
// second before the epoch.
system_clock::time_point at(std::int64_t secs, std::int64_t micros = 0) {
  return system_clock::time_point(std::chrono::seconds(secs) + std::chrono::microseconds(micros));
}

// Digits past the millisecond are cut, not rounded: 999999 microseconds give .999, so the second
// never runs over.
TEST(TimeFmt, UTCMillisTruncates) {
  EXPECT_EQ(UTCMillis(at(1740832496, 789000)), "2025-03-01T12:34:56.789Z");
  EXPECT_EQ(UTCMillis(at(1740832496, 999999)), "2025-03-01T12:34:56.999Z");
  EXPECT_EQ(UTCMillis(at(0)), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(UTCMillis(at(-1, 500000)), "1969-12-31T23:59:59.500Z");
}

// Sets the process's zone for one test and restores it after.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    // Copied because a later setenv may invalidate the pointer from getenv; had_ keeps an unset
    // variable apart from an empty one.
    if (had_) old_ = old;
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it last read, so it must be told to read TZ again.
    tzset();
  }
  static void use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST_F(LocalZone, RFC3339WithOffsetOrZ) {
  // POSIX zone texts count westward, opposite to the printed offset: KST-9 prints +09:00, and
  // NST+3:30 below prints -03:30.
  use("KST-9");
  EXPECT_EQ(LocalRFC3339(at(1740832496, 999999)), "2025-03-01T21:34:56+09:00");
  use("UTC0");
  EXPECT_EQ(LocalRFC3339(at(1740832496)), "2025-03-01T12:34:56Z");
  use("NST+3:30");
  EXPECT_EQ(LocalRFC3339(at(1740832496)), "2025-03-01T09:04:56-03:30");
}

TEST(TimeFmt, UnixSecondsFloors) {
  EXPECT_EQ(UnixSeconds(at(100, 999999)), 100);
  EXPECT_EQ(UnixSeconds(at(-1, 500000)), -1);
}

// Offsets are subtracted to reach UTC: 07:04:56-05:30 is 12:34:56Z. Fractions beyond microseconds
// are cut, and 29 February passes in 2024 but not in 2025.
TEST(TimeFmt, ParseRFC3339) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> micros;  // since the epoch; nothing when refused
  };
  const Case cases[] = {
      {"2025-03-01T12:34:56Z", 1740832496000000},
      {"2025-03-01T12:34:56.789Z", 1740832496789000},
      {"2025-03-01T12:34:56.123456789Z", 1740832496123456},
      {"2025-03-01T21:34:56+09:00", 1740832496000000},
      {"2025-03-01T07:04:56-05:30", 1740832496000000},
      {"1969-12-31T23:59:59.5Z", -500000},
      {"2024-02-29T00:00:00Z", 1709164800000000},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-03-01T24:00:00Z", std::nullopt},
      {"2025-03-01T12:34:56", std::nullopt},
      {"2025-03-01T12:34:56.Z", std::nullopt},
      {"2025-03-01T12:34:56+9:00", std::nullopt},
      {"2025-03-01T12:34:56Z ", std::nullopt},
      {"2025-03-01 12:34:56Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseRFC3339(c.text);
    // Stops here on a mismatch, so reading c.micros below is valid whenever got holds a value.
    ASSERT_EQ(got.has_value(), c.micros.has_value());
    if (got) {
      EXPECT_EQ(
          std::chrono::duration_cast<std::chrono::microseconds>(got->time_since_epoch()).count(),
          *c.micros);
    }
  }
}

}  // namespace
}  // namespace zorvent::timefmt
