// gzip-compressed tar archives for the self-update tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvent::testing {

struct TarEntry {
  std::string name;
  std::string data;
  std::uint64_t zeros = 0;  // when set, the content is this many zero bytes instead
  bool dir = false;
};

// The bytes of a .tar.gz holding the entries.
std::string BuildTarGz(const std::vector<TarEntry>& entries);

}  // namespace zorvent::testing
