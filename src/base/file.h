// Whole-file reads and the one atomic-replace helper for every file that
// another run of the updater reads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/platform/fs.h"

namespace zorvent::file {

// Creates a folder and its missing parents with the given mode.
Result<void> MkdirAll(const std::string& path, unsigned mode = 0755);

// Replaces path with the text that compose returns, through the sibling
// path + ".tmp" and a rename, so readers see the old or the new file whole.
// Writers of the same path in other processes are serialised on the
// temporary file: compose runs while this writer alone owns it, so it can
// read the old content and build on it. On failure the temporary file is
// removed and the old file is left as it was. The new content is flushed to
// the disk before the rename, and the folder after it.
Result<void> ReplaceAtomic(const std::string& path, const std::function<std::string()>& compose,
                           unsigned mode = 0644);

// Every read and change the updater makes of extension folders, their
// backups, its data folder and its installed copy goes through one of these
// operations, so that a test can make any single one of them fail. SystemOps
// does what the free function of the same name does (or the system call it is
// named after); a failure leaves nothing behind that the operation did not
// already promise to leave.
//
// Threads: an update pass works on several threads at once, each on files
// of its own: it fetches a per-file update's objects side by side, and while
// the release is on its way it reads the folders it updates and stages their
// backups (unless it keeps to one lane, apply::LanesOf). So any operation
// (and the reads, writes and flushes of the handles Open gives) may come from
// several threads together: an implementation, and a test substitute that
// counts or fails operations, must take every one of them from any thread.
class Ops {
 public:
  virtual ~Ops() = default;

  // The whole content of a file; a FIFO, socket or device is refused, never
  // waited on.
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  virtual Result<Info> Stat(const std::string& path, Links links) = 0;
  // Entry names, sorted, without "." and "..".
  virtual Result<std::vector<std::string>> List(const std::string& dir) = 0;

  // Opens a file that is written as a stream (a download, an unpacked entry,
  // a copied program).
  virtual Result<Handle> Open(const std::string& path, How how) = 0;
  // Creates or truncates a file and writes all of data; a new file gets perm
  // (less the umask), an existing one keeps its permission bits. A FIFO,
  // socket or device is refused, never waited on.
  virtual Result<void> WriteFile(const std::string& path, std::string_view data, unsigned perm) = 0;
  virtual Result<void> MkdirAll(const std::string& path, unsigned mode) = 0;
  virtual Result<void> Rename(const std::string& from, const std::string& to) = 0;
  // A second name for a file (file::Link); refused where the file system has
  // no such names.
  virtual Result<void> Link(const std::string& from, const std::string& to) = 0;
  // What a symbolic link points at, and a new one (file::ReadLink, file::Symlink).
  virtual Result<std::string> ReadLink(const std::string& path) = 0;
  virtual Result<void> Symlink(const std::string& to, const std::string& path) = 0;
  // A file, or a folder that is empty.
  virtual Result<void> Remove(const std::string& path) = 0;
  virtual Result<void> RemoveAll(const std::string& path) = 0;
  virtual Result<void> Chmod(const std::string& path, unsigned mode) = 0;
  // Flushes a file's content to the disk.
  virtual Result<void> SyncFile(const std::string& path) = 0;
  virtual Result<void> SyncDir(const std::string& dir) = 0;
  // Makes the tree at root durable: the files written into it (relative to
  // root) and every folder from root down. For more than kFlushEach files,
  // one flush of the whole file system where the system has one (Linux);
  // else each of those files and each folder, all flushed before it returns.
  virtual Result<void> SyncTree(const std::string& root, const std::vector<std::string>& files) = 0;
  // ReplaceAtomic, as one step: the old file or the new one, whole.
  virtual Result<void> Replace(const std::string& path, const std::function<std::string()>& compose,
                               unsigned mode) = 0;
};

// The most files SyncTree flushes one by one.
inline constexpr std::size_t kFlushEach = 64;

// The platform's operations. Test substitutes derive from it and override
// the operations they watch or fail.
class SystemOps : public Ops {
 public:
  // How many of SyncTree's flushes are under way at once (each through
  // SyncFile or SyncDir): flushes that wait together are kept by one commit
  // of the file system's journal and one flush of the drive's cache, where
  // one after the other each waits for its own. With one, they come in
  // order: the files, then the folders deepest first.
  std::size_t flushLanes = 8;

  Result<std::string> ReadFile(const std::string& path) override;
  Result<Info> Stat(const std::string& path, Links links) override;
  Result<std::vector<std::string>> List(const std::string& dir) override;
  Result<Handle> Open(const std::string& path, How how) override;
  Result<void> WriteFile(const std::string& path, std::string_view data, unsigned perm) override;
  Result<void> MkdirAll(const std::string& path, unsigned mode) override;
  Result<void> Rename(const std::string& from, const std::string& to) override;
  Result<void> Link(const std::string& from, const std::string& to) override;
  Result<std::string> ReadLink(const std::string& path) override;
  Result<void> Symlink(const std::string& to, const std::string& path) override;
  Result<void> Remove(const std::string& path) override;
  Result<void> RemoveAll(const std::string& path) override;
  Result<void> Chmod(const std::string& path, unsigned mode) override;
  Result<void> SyncFile(const std::string& path) override;
  Result<void> SyncDir(const std::string& dir) override;
  Result<void> SyncTree(const std::string& root, const std::vector<std::string>& files) override;
  Result<void> Replace(const std::string& path, const std::function<std::string()>& compose,
                       unsigned mode) override;
};

// The one SystemOps of the process.
Ops& OS();

// Writes a small file so that after a crash or a power loss it is there whole
// or not at all: through path + ".new", flushed, renamed, and the folder
// flushed after the rename. alongside, when given, is work that must be done
// before the file takes its name (another flush): it runs on a thread of its
// own while the temporary file is written and flushed, and its failure fails
// the write, the file left as it was.
Result<void> WriteDurable(const std::string& path, std::string_view content, unsigned mode,
                          Ops& ops, const std::function<Result<void>()>& alongside = {});

// A folder of its own under the temporary folder (MakeTempDir), removed with
// everything in it when its owner ends. path() is empty when it could not be
// made; error() then says why.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  const std::optional<Error>& error() const { return err_; }

 private:
  std::string path_;
  std::optional<Error> err_;
};

}  // namespace zorvent::file
