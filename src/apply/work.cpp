/*
 * Creates and deletes a scratch directory, and deletes directory trees on several lanes. A
 * non-empty path_ marks ownership: a move empties it in the source and release clears it, so a
 * later destructor has nothing left to delete. Failed deletions are ignored here, except that
 * RemoveSpread returns the result of its closing RemoveAll.
 */
#include "apply/work.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/lanes.h"
#include "base/path.h"

namespace zorvent::apply {

Result<WorkFolder> WorkFolder::Take(const std::string& dataDir, file::Ops& ops) {
  // Owns the path before the directory exists, so the early return below also removes a partly
  // made one.
  WorkFolder work(path::Join({dataDir, "work"}), ops);
  (void)ops.RemoveAll(work.path_);
  if (auto r = ops.MkdirAll(work.path_, 0755); !r.ok()) return Error::Wrap(Kind::Write, r.error());
  return work;
}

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
  if (!path_.empty()) (void)ops_->RemoveAll(path_);
  path_.clear();
}

void WorkFolder::Remove(std::size_t lanes) {
  if (!path_.empty()) (void)RemoveSpread(path_, lanes, *ops_);
  release();
}

Result<void> RemoveSpread(const std::string& dir, std::size_t lanes, file::Ops& ops) {
  // The names in a folder; none for anything else.
  auto open = [&ops](const std::string& p) -> std::optional<std::vector<std::string>> {
    // Without NoFollow, a link to a directory would be opened and entries outside dir would be
    // deleted.
    auto st = ops.Stat(p, file::Links::NoFollow);
    if (!st.ok() || st->type != file::Type::Directory) return std::nullopt;
    auto names = ops.List(p);
    if (!names.ok()) return std::nullopt;
    return std::move(*names);
  };
  // The trees to remove side by side: folders opened, level by level, until
  // there are enough of them for the lanes.
  std::vector<std::string> trees{dir};
  // With 4 lanes the goal is 8 trees: a dir of 3 folders with 5 files each goes 1, 3, 15 and
  // stops. A round that opens no folder also ends it.
  for (bool opened = lanes > 1; opened && trees.size() < 2 * lanes;) {
    opened = false;
    std::vector<std::string> next;
    for (const std::string& t : trees) {
      auto names = open(t);
      if (!names) {
        next.push_back(t);
        continue;
      }
      opened = true;
      for (const std::string& name : *names) next.push_back(path::Join({t, name}));
    }
    trees = std::move(next);
  }
  if (trees.size() > 1) {
    lanes::ForEach(trees.size(), lanes, [&](std::size_t i) { (void)ops.RemoveAll(trees[i]); });
  }
  // The folders that held them, and anything that could not be removed above
  // (whose failure this tells).
  return ops.RemoveAll(dir);
}

void RemoveAllBut(const std::string& dir, const std::vector<std::string>& keep, std::size_t lanes,
                  file::Ops& ops) {
  auto names = ops.List(dir);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    const std::string entry = path::Join({dir, name});
    bool needed = false;
    for (const std::string& k : keep) {
      // The separator keeps "d/a" from matching a kept "d/ab", while a kept "d/a/x" still protects
      // it.
      needed = needed || k == entry || k.starts_with(entry + path::kSeparator);
    }
    if (!needed) (void)RemoveSpread(entry, lanes, ops);
  }
}

}  // namespace zorvent::apply
