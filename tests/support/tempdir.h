// Shared test fixtures: a fresh temporary folder per test, and small file helpers.
#pragma once

#include <string>
#include <string_view>

#include "base/file.h"

namespace zorvent::testing {

// A fresh folder under the system's temporary folder, removed with its content
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return folder_.path(); }
  // path() joined with a relative name.
  std::string operator/(std::string_view name) const;

 private:
  file::TempFolder folder_{"zorvent-test-"};
};

// Writes (creating parents) or reads a whole file; failures fail the test.
void WriteFile(const std::string& path, std::string_view content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

}  // namespace zorvent::testing
