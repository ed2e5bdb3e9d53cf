// A cancellation flag shared between the caller of a long operation and the
// operation itself. Copies share the flag.
#pragma once

#include <atomic>
#include <memory>

namespace zorvent {

class Context {
 public:
  Context() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}
  void Cancel() const { cancelled_->store(true); }
  bool Cancelled() const { return cancelled_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace zorvent
