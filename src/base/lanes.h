// Work spread over a few threads: for flushes that wait on the disk together,
// and for files hashed side by side.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace zorvent::lanes {

// Runs fn(0) ... fn(count - 1), each once, on up to `lanes` threads (the
// caller's among them), and returns when all have ended. With one lane (or
// none), in order on the caller's thread. fn must not throw.
void ForEach(std::size_t count, std::size_t lanes, const std::function<void(std::size_t)>& fn);

// Pieces of work that each run on a thread of their own while their owner
// goes on; Wait, or the end of the owner, waits for every one of them. The
// pieces must not throw.
class Behind {
 public:
  Behind() = default;
  Behind(const Behind&) = delete;
  Behind& operator=(const Behind&) = delete;
  ~Behind() { Wait(); }

  void Run(std::function<void()> work) { threads_.emplace_back(std::move(work)); }
  void Wait() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace zorvent::lanes
