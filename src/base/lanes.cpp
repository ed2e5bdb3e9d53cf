#include "base/lanes.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace zorvent::lanes {

void ForEach(std::size_t count, std::size_t lanes, const std::function<void(std::size_t)>& fn) {
  lanes = std::min(lanes, count);
  if (lanes <= 1) {
    for (std::size_t k = 0; k < count; ++k) fn(k);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto lane = [&] {
    for (std::size_t k; (k = next++) < count;) fn(k);
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < lanes; ++i) helpers.emplace_back(lane);
  lane();
  for (std::thread& t : helpers) t.join();
}

}  // namespace zorvent::lanes
