// Work spread over a few threads: for flushes that wait on the disk together,
// for files hashed side by side, for the transfers of an update pass. Every
// thread the updater starts belongs to a Group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zorvent::lanes {

// How a group's tasks run when not each on a thread of its own: in one order
// of operations, all on the threads that start and await them (a test's
// reproducible order). Now says whether a task runs at once, on the thread
// that starts it, or is kept until the group's Wait; Pick which of the kept
// tasks runs next.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual bool Now() = 0;
  virtual std::size_t Pick(std::size_t kept) = 0;
};

// An Executor whose choices are drawn from a seed: one seed, one order.
class Seeded final : public Executor {
 public:
  explicit Seeded(std::uint64_t seed) : rng_(seed) {}
  bool Now() override { return std::uniform_int_distribution<int>(0, 1)(rng_) == 1; }
  std::size_t Pick(std::size_t kept) override {
    return std::uniform_int_distribution<std::size_t>(0, kept - 1)(rng_);
  }

 private:
  std::mt19937_64 rng_;
};

// Tasks that each run on a thread of their own while their owner goes on
// (or, with an Executor, in the order it draws).
// The group has a context of its own, a child of the one it was made with,
// that its tasks hand to what they wait on (the client's transfers check it):
// the first task that fails, or a Cancel, cancels it, so that the others stop
// at their next check instead of running to their end. Wait joins every
// task; the end of the group cancels what still runs and joins it, on every
// way out. Tasks must not throw.
class Group {
 public:
  Group() = default;
  explicit Group(const Context& parent, Executor* executor = nullptr)
      : ctx_(parent.Child()), executor_(executor) {}
  explicit Group(Executor* executor) : executor_(executor) {}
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
  // Joins every task started so far (with an Executor, runs those it kept);
  // the first failure among them, if any.
  Result<void> Wait();

 private:
  void ended(const Result<void>& r);

  Context ctx_;
  Executor* executor_ = nullptr;
  std::mutex mu_;  // guards first_, threads_ and kept_
  std::optional<Error> first_;
  std::vector<std::thread> threads_;
  std::vector<std::function<Result<void>()>> kept_;
};

// Runs fn(0) ... fn(count - 1), each once, on up to `lanes` threads (the
// caller's among them), and returns when all have ended. With one lane (or
// none), in order on the caller's thread. fn must not throw.
void ForEach(std::size_t count, std::size_t lanes, const std::function<void(std::size_t)>& fn);

}  // namespace zorvent::lanes
