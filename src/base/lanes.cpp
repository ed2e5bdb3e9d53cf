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
  Group helpers;
  for (std::size_t i = 1; i < lanes; ++i) helpers.Run(lane);
  lane();
  (void)helpers.Wait();
}

void Group::Try(std::function<Result<void>()> task) {
  if (executor_ != nullptr) {
    if (executor_->Now()) return ended(task());
    std::lock_guard<std::mutex> lock(mu_);
    kept_.push_back(std::move(task));
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  threads_.emplace_back([this, task = std::move(task)] { ended(task()); });
}

void Group::ended(const Result<void>& r) {
  if (r.ok()) return;
  std::lock_guard<std::mutex> failed(mu_);
  if (!first_) first_ = r.error();
  ctx_.Cancel();
}

void Group::Run(std::function<void()> task) {
  Try([task = std::move(task)]() -> Result<void> {
    task();
    return Ok();
  });
}

Result<void> Group::Wait() {
  for (;;) {
    std::function<Result<void>()> next;
    std::vector<std::thread> running;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!kept_.empty()) {
        const std::size_t i = executor_->Pick(kept_.size());
        next = std::move(kept_[i]);
        kept_.erase(kept_.begin() + std::ptrdiff_t(i));
      } else if (threads_.empty()) {
        break;
      } else {
        running.swap(threads_);
      }
    }
    if (next) ended(next());
    for (std::thread& t : running) t.join();
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (first_) return *first_;
  return Ok();
}

}  // namespace zorvent::lanes
