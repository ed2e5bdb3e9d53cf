// One line on a terminal that shows a download moving: percent when the
// length is known, bytes and rate, redrawn in place at most ten times a
// second and erased when done.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "ui/messages.h"

namespace zorvent::ui {

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // now is the steady clock when empty.
  ProgressLine(std::ostream& out, Lang lang, Clock now = {});
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { Finish(); }

  void Update(std::int64_t got, std::optional<std::int64_t> total);
  // Erases the line, if one was drawn.
  void Finish();

 private:
  std::ostream& out_;
  Lang lang_;
  Clock now_;
  std::optional<std::chrono::steady_clock::time_point> start_, drawn_;
  std::size_t width_ = 0;
};

// "12.3 MiB" and the like.
std::string Bytes(std::int64_t n);

}  // namespace zorvent::ui
