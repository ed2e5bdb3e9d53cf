// Test writers for the engine's file-writer seam: one that records the files
// it writes, one that fails the n-th write.
#pragma once

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "apply/copy.h"

namespace zorvent::testing {

// Writes through the platform's writer and records every path, in order.
class RecordingFS : public apply::FS {
 public:
  Result<void> WriteFile(const std::string& path, std::string_view data, unsigned perm) override {
    written.push_back(path);
    return apply::OSFS().WriteFile(path, data, perm);
  }
  std::vector<std::string> written;
};

// Fails the n-th write (counting from 1) with cause; the writes before it go
// through. onFail runs just before the failure is returned.
class FailingFS : public apply::FS {
 public:
  FailingFS(int failAt, std::errc cause) : failAt_(failAt), cause_(cause) {}
  Result<void> WriteFile(const std::string& path, std::string_view data, unsigned perm) override {
    if (++calls == failAt_) {
      if (onFail) onFail(path);
      return Error::Os("open", path, std::make_error_code(cause_));
    }
    return apply::OSFS().WriteFile(path, data, perm);
  }
  int calls = 0;
  std::function<void(const std::string&)> onFail;

 private:
  int failAt_;
  std::errc cause_;
};

}  // namespace zorvent::testing
