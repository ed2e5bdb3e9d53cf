// The record of work in progress on an extension folder. Written and flushed
// before the first change to a folder (its overwrite, a restore) and removed
// once the folder's outcome is final, so that a run killed in between leaves
// a record the next run finds: that run puts the folder back to the version
// its backup holds before anything else touches it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file.h"

namespace zorvent::apply {

enum class Step { Overwrite, Restore };

// One record: the folder, what was under way, and the version the copy it
// is put back from holds. That copy is the folder's backup, or, with Staged,
// the copy staged beside it (StagingDir) for an update whose overwrite has
// not succeeded yet: the backup then still holds the version before, for a
// later rollback.
struct Pending {
  std::string Target;
  apply::Step Step = Step::Overwrite;
  std::string Version;
  bool Staged = false;
};

// data/journal/<the backup folder's name>.json
std::string JournalPath(const std::string& dataDir, const std::string& target);

// Writes the record durably, replacing an earlier one for the same folder;
// alongside as for file::WriteDurable.
Result<void> Begin(const std::string& dataDir, const Pending& p, file::Ops& ops,
                   const std::function<Result<void>()>& alongside = {});

// Removes the folder's record (and the journal folder once it is empty);
// gives whether no record of the folder is left.
bool Finish(const std::string& dataDir, const std::string& target, file::Ops& ops);

// What the recovery at the start of a run did for one record.
struct Recovered {
  std::string Target;
  std::string Version;       // the version the folder holds again
  std::optional<Error> Err;  // why it was left alone, or why the restore failed
};

// Brings back every folder with a record: its copy (the staged one, or once
// that has become the backup, the backup), when it is there and holds the
// recorded version, is restored over it (finishing an interrupted restore or
// undoing an interrupted overwrite). A record whose copy is missing or not
// the recorded version, or whose folder is neither empty nor one of ours
// (its manifest.json without the identity fragment), is reported and kept,
// never acted on.
std::vector<Recovered> Recover(const std::string& dataDir, std::string_view fragment,
                               file::Ops& ops);

}  // namespace zorvent::apply
