/*
 * Formats byte counts and redraws a single terminal line as a download advances. Each Update
 * compares the clock with the last drawing, builds the text and covers the previous one; Finish
 * blanks the line and is also run by the destructor.
 */
#include "ui/progress.h"

#include <fmt/format.h>

namespace zorvent::ui {

std::string Bytes(std::int64_t n) {
  // Units stop at MiB: 1536 gives "1.5 KiB" and 2 GiB gives "2048.0 MiB".
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1024 * 1024) return fmt::format("{:.1f} KiB", double(n) / 1024);
  return fmt::format("{:.1f} MiB", double(n) / (1024 * 1024));
}

ProgressLine::ProgressLine(std::ostream& out, Lang lang, Clock now)
    : out_(out), lang_(lang), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

void ProgressLine::Update(std::int64_t got, std::optional<std::int64_t> total) {
  const auto t = now_();
  if (!start_) start_ = t;
  const bool complete = total && got >= *total;
  // The first call draws because drawn_ is empty, and a completed download draws even within the
  // 100 ms.
  if (drawn_ && t - *drawn_ < std::chrono::milliseconds(100) && !complete) return;
  const double secs = std::chrono::duration<double>(t - *start_).count();
  std::string what = Bytes(got);
  if (total && *total > 0) {
    // Multiplying before dividing keeps the integer percentage: 512 of 2048 gives 25, not 0.
    what = fmt::format("{}% {} / {}", got * 100 / *total, Bytes(got), Bytes(*total));
  }
  // No time has passed on the first call, so the rate is left out rather than divided by zero.
  if (secs > 0) what += fmt::format(", {}/s", Bytes(std::int64_t(double(got) / secs)));
  std::string text = T(lang_, Msg::Downloading, {what});
  const std::size_t width = text.size();
  // Blanks cover the rest of a longer earlier text: 36 bytes after 40 get four spaces.
  if (text.size() < width_) text.append(width_ - text.size(), ' ');
  out_ << '\r' << text << std::flush;
  width_ = std::max(width_, width);
  drawn_ = t;
}

void ProgressLine::Finish() {
  if (!drawn_) return;
  out_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
  drawn_.reset();
  width_ = 0;
}

}  // namespace zorvent::ui
