// A small ZIP writer for test archives, including hostile ones: any entry
// name, link and folder entries, unknown compression methods, wrong CRCs,
// and large entries of zeros that compress to almost nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvent::testing {

struct ZipEntry {
  enum class Type { File, Dir, Symlink };
  std::string name;
  std::string data;  // a link's target for Symlink
  Type type = Type::File;
  std::uint16_t method = 8;  // 0 stored, 8 deflated; anything else is stored under that number
  bool badCrc = false;
  std::uint64_t zeros = 0;    // when set, the content is this many zero bytes instead of data
  std::uint32_t perm = 0644;  // a file's permission bits
};

ZipEntry File(std::string name, std::string data);
ZipEntry Dir(std::string name);
ZipEntry Link(std::string name, std::string target);
ZipEntry Zeros(std::string name, std::uint64_t n);

// The archive's bytes.
std::string BuildZip(const std::vector<ZipEntry>& entries);
// Writes the archive to path.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace zorvent::testing
