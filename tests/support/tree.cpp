/*
 * Writes maps of relative paths to disk and reads folders back into the same kind of map, so a
 * test can compare whole folders with one equality check. It also builds manifests and reads the
 * update log for those tests.
 */
#include "support/tree.h"

#include <filesystem>

#include "base/file.h"
#include "base/text.h"
#include "consts/consts.h"
#include "state/status.h"
#include "support/tempdir.h"

namespace zorvent::testing {

namespace fs = std::filesystem;

void Plant(const std::string& root, const Files& files) {
  for (const auto& [rel, content] : files) WriteFile(root + "/" + rel, content);
}

Files Contents(const std::string& root) {
  Files out;
  std::error_code ec;
  // A root that can't be opened sets ec, so the result is an empty map and nothing is thrown.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && !it->is_symlink()) {
      out[fs::relative(it->path(), root).string()] = ReadFile(it->path().string());
    }
  }
  return out;
}

Files ContentsWithoutStatus(const std::string& root) {
  Files f = Contents(root);
  f.erase(state::kStatusFile);
  return f;
}

std::vector<std::string> LogEntries(const std::string& dataDir) {
  std::vector<std::string> out;
  auto content = file::Read(dataDir + "/update.log");
  if (!content.ok()) return out;
  for (auto line : text::Split(text::TrimTrailingNewlines(*content), '\n')) {
    // Without a space, find gives npos, and adding 1 wraps to 0, so the whole line is kept.
    out.emplace_back(line.substr(line.find(' ') + 1));
  }
  return out;
}

std::string ManifestOf(const std::string& version, bool ours) {
  return R"({"version":")" + version + R"(","key":")" +
         (ours ? std::string(consts::IdentityFragment()) : std::string("someone else")) + R"("})";
}

}  // namespace zorvent::testing
