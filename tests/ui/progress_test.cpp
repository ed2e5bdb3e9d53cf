/*
 * Checks the exact bytes of the download progress line, carriage returns included. The clock is a
 * local variable that the tests move by hand, so redraw timing and speeds come out the same on
 * each run.
 */
#include "ui/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zorvent::ui {
namespace {

using std::chrono::milliseconds;

TEST(ProgressLine, RedrawsAtMostTenTimesASecondAndErasesItself) {
  std::ostringstream out;
  std::chrono::steady_clock::time_point t{};
  ProgressLine line(out, Lang::En, [&t] { return t; });
  line.Update(0, 2048);  // the first draw
  t += milliseconds(50);
  line.Update(512, 2048);  // too soon: not drawn
  t += milliseconds(950);
  // 1024 bytes after 1000 ms gives 1.0 KiB/s.
  line.Update(1024, 2048);
  t += milliseconds(10);
  // Only 10 ms have passed since the last draw. 2048 bytes in 1010 ms is about 1.98 KiB/s, shown
  // as 2.0.
  line.Update(2048, 2048);  // the end is always drawn
  const std::string first = "\rDownloading the release 0% 0 B / 2.0 KiB";
  const std::string half = "\rDownloading the release 50% 1.0 KiB / 2.0 KiB, 1.0 KiB/s";
  const std::string done = "\rDownloading the release 100% 2.0 KiB / 2.0 KiB, 2.0 KiB/s";
  EXPECT_EQ(out.str(), first + half + done);
  line.Finish();
  // The leading carriage return takes no column, so the blanks number one less than the string's
  // size.
  EXPECT_EQ(out.str(), first + half + done + "\r" + std::string(done.size() - 1, ' ') + "\r");
  line.Finish();
  EXPECT_EQ(out.str().size(), first.size() + half.size() + 2 * done.size() + 1) << "once";
}

TEST(ProgressLine, UnknownLengthShowsBytesAndNothingWhenNeverDrawn) {
  std::ostringstream out;
  std::chrono::steady_clock::time_point t{};
  {
    ProgressLine quiet(out, Lang::Ko, [&t] { return t; });
  }
  EXPECT_EQ(out.str(), "") << "a line never drawn is never erased";
  ProgressLine line(out, Lang::Ko, [&t] { return t; });
  t += milliseconds(1);
  line.Update(5 * 1024 * 1024, std::nullopt);
  EXPECT_EQ(out.str(), "\r새 판 받는 중 5.0 MiB");
}

}  // namespace
}  // namespace zorvent::ui
