// A cancellation flag shared between the caller of a long operation and the
// operation itself. Copies share the flag; a child is cancelled with its
// parent, and can be cancelled on its own.
#pragma once

#include <atomic>
#include <memory>

namespace zorvent {

class Context {
 public:
  Context() : state_(std::make_shared<State>()) {}
  void Cancel() const { state_->cancelled.store(true); }
  bool Cancelled() const {
    for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
      if (s->cancelled.load()) return true;
    }
    return false;
  }
  // A context of its own that is also cancelled whenever this one is.
  Context Child() const {
    Context c;
    c.state_->parent = state_;
    return c;
  }

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::shared_ptr<const State> parent;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zorvent
