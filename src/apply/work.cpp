/*
 * Ties the work folder's life to one movable owner: Take creates it, moves hand it on, and release
 * deletes it.
 */
#include "apply/work.h"

#include <utility>

#include "base/path.h"

namespace zorvent::apply {

Result<WorkFolder> WorkFolder::Take(const std::string& dataDir, file::Ops& ops) {
  WorkFolder work(path::Join({dataDir, "work"}), ops);
  (void)ops.RemoveAll(work.path_);
  if (auto r = ops.MkdirAll(work.path_, 0755); !r.ok()) return Error::Wrap(Kind::Write, r.error());
  return work;
}

// Emptying the source's path leaves its destructor nothing to delete.
WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), ops_(other.ops_) {}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
    ops_ = other.ops_;
  }
  return *this;
}

WorkFolder::~WorkFolder() {
  release();
}

void WorkFolder::release() {
  // An empty path means nothing is owned, and ops_ may then be null.
  if (!path_.empty()) (void)ops_->RemoveAll(path_);
  path_.clear();
}

}  // namespace zorvent::apply
