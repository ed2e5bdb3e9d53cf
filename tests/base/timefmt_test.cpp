#include "base/timefmt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace zorvent::timefmt {
namespace {

using std::chrono::system_clock;

system_clock::time_point at(std::int64_t secs, std::int64_t micros = 0) {
  return system_clock::time_point(std::chrono::seconds(secs) + std::chrono::microseconds(micros));
}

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
    if (had_) old_ = old;
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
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

}  // namespace
}  // namespace zorvent::timefmt
