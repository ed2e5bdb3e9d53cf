// The installation's rollout bucket: a number 0..99 drawn once and kept in
// the data folder, so a staged release reaches the same installations first
// on every run.
#pragma once

#include <functional>
#include <string>

#include "base/file.h"

namespace zorvent::state {

inline constexpr const char* kBucketFile = "rollout-bucket";

// The kept bucket; without a valid one, draw() (0..99) is kept and returned.
// A bucket that cannot be kept is still used for this run.
int Bucket(const std::string& dataDir, const std::function<int()>& draw, file::Ops& ops);

}  // namespace zorvent::state
