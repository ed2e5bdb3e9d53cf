// Work spread over a few threads: for flushes that wait on the disk together,
// for files hashed side by side, for the transfers of an update pass. Every
// thread the updater starts belongs to a Group.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zorvent::lanes {

// Tasks that each run on a thread of their own while their owner goes on.
// The group has a context of its own, a child of the one it was made with,
// that its tasks hand to what they wait on (the client's transfers check it):
// the first task that fails, or a Cancel, cancels it, so that the others stop
// at their next check instead of running to their end. Wait joins every
// task; the end of the group cancels what still runs and joins it, on every
// way out. Tasks must not throw.
class Group {
 public:
  Group() = default;
  explicit Group(const Context& parent) : ctx_(parent.Child()) {}
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  ~Group() {
    Cancel();
    (void)Wait();
  }

  // The context the tasks watch.
  const Context& ctx() const { return ctx_; }
  // A task whose failure cancels the group, and one that cannot fail.
  void Try(std::function<Result<void>()> task);
  void Run(std::function<void()> task);
  void Cancel() { ctx_.Cancel(); }
  // Joins every task started so far; the first failure among them, if any.
  Result<void> Wait();

 private:
  Context ctx_;
  std::mutex mu_;  // guards first_ and threads_
  std::optional<Error> first_;
  std::vector<std::thread> threads_;
};

// Runs fn(0) ... fn(count - 1), each once, on up to `lanes` threads (the
// caller's among them), and returns when all have ended. With one lane (or
// none), in order on the caller's thread. fn must not throw.
void ForEach(std::size_t count, std::size_t lanes, const std::function<void(std::size_t)>& fn);

}  // namespace zorvent::lanes
