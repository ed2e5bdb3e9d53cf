// The work folder of one update pass, data/work: what is downloaded, unpacked
// and built there lives only as long as its owner.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/file.h"

namespace zorvent::apply {

class WorkFolder {
 public:
  // The data folder's work folder, emptied of anything an earlier pass left
  // and made anew.
  static Result<WorkFolder> Take(const std::string& dataDir, file::Ops& ops);
  // None: owns nothing.
  WorkFolder() = default;

  WorkFolder(WorkFolder&& other) noexcept;
  WorkFolder& operator=(WorkFolder&& other) noexcept;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  // Removes the folder with everything in it.
  ~WorkFolder();

  const std::string& path() const { return path_; }
  // Removes the folder now, its trees `lanes` at a time (RemoveSpread).
  void Remove(std::size_t lanes);

 private:
  WorkFolder(std::string path, file::Ops& ops) : path_(std::move(path)), ops_(&ops) {}
  void release();

  std::string path_;
  file::Ops* ops_ = nullptr;
};

// Removes dir with everything in it, through ops: the trees below it up to
// `lanes` at a time (removals that wait on the disk's journal then wait
// together), then what is left.
Result<void> RemoveSpread(const std::string& dir, std::size_t lanes, file::Ops& ops);

// Removes what is in dir but holds none of keep (paths below dir), each
// entry through RemoveSpread.
void RemoveAllBut(const std::string& dir, const std::vector<std::string>& keep, std::size_t lanes,
                  file::Ops& ops);

}  // namespace zorvent::apply
