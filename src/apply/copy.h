// Backup, overwrite and restore of one installed extension folder.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apply/digests.h"
#include "base/error.h"
#include "base/file.h"

namespace zorvent::apply {

// The error Restore gives when there is no usable backup: its kind is NoBackup.
Error ErrNoBackup();

// The target's backup folder: data/backup/<first 16 hex digits of SHA-256 of
// the cleaned target path>.
std::string BackupDir(const std::string& dataDir, const std::string& target);

// The sorted relative paths of the plain files below root, without following
// links; on an error, what was collected before it.
struct FileList {
  std::vector<std::string> files;
  std::optional<Error> err;
};
FileList regularFiles(const std::string& root, file::Ops& ops);

// Copies one file, owner-writable, creating parent folders.
Result<void> copyFile(const std::string& src, const std::string& dst, file::Ops& ops);

// Replaces the backup with a copy of the target's plain files. The copy is
// made beside the backup and put in place only when complete, so the backup
// folder never holds half of a folder.
Result<void> Backup(const std::string& target, const std::string& backup, file::Ops& ops);

// How a folder's plain files look to the system: each one's place, size,
// mode, time of last change and identity. Two looks differ when a file was
// added, removed, written or replaced in between.
struct FileLook {
  std::string rel;
  file::Info info;
  bool operator==(const FileLook& o) const {
    return rel == o.rel && info.size == o.info.size && info.mode == o.info.mode &&
           info.modified == o.info.modified && info.identity == o.info.identity;
  }
};
using Look = std::vector<FileLook>;
Result<Look> LookAt(const std::string& root, file::Ops& ops);

// Backup in its two halves, for a pass that makes the copy while the release
// is on its way: StageBackup makes the copy beside the backup (StagingDir),
// of the files `seen` names when given (how LookAt found the target just
// before) or else of those it finds, on up to `lanes` threads, and flushes
// it; SwapBackup puts it in the backup's place and the backup it replaces
// aside (AsideDir), for the caller to remove when it likes, and flushes the
// backups' folder unless `flush` is false (the caller then does). Backup is
// the one, the other, and the removal. With `known`, the target's record, a
// file that it still describes in the target and in the previous backup is
// compared by digest instead of read; `linked`, when given, receives each
// file the copy shares with the previous backup (Shared).
std::string StagingDir(const std::string& backup);
std::string AsideDir(const std::string& backup);
Result<void> StageBackup(const std::string& target, const std::string& backup, file::Ops& ops,
                         std::size_t lanes = 1, const Look* seen = nullptr,
                         const DigestRecord* known = nullptr, SharedFiles* linked = nullptr);
Result<void> SwapBackup(const std::string& backup, file::Ops& ops, bool flush = true);

// Copies the release's files over the target, "sw-build.json" and then
// "manifest.json" last.
Result<void> Overwrite(const std::string& releaseRoot, const std::string& target, file::Ops& ops);

// Puts the backup's files back ("manifest.json" last) and deletes the files
// the backup does not have, except the status file. Runs to the end and
// returns the first failure. A backup whose manifest.json lacks fragment
// (the build's identity fragment) is no backup of ours.
Result<void> Restore(const std::string& backup, const std::string& target,
                     std::string_view fragment, file::Ops& ops);

// Restore from the target's own backup folder, under a record of work in
// progress (apply/journal.h).
Result<void> Rollback(const std::string& target, const std::string& dataDir,
                      std::string_view fragment, file::Ops& ops);

}  // namespace zorvent::apply
