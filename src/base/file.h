// Whole-file reads and the one atomic-replace helper for every file that
// another run of the updater reads.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zorvent::file {

// An open descriptor, closed on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  // Gives up the descriptor without closing it.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// The whole content of a file.
Result<std::string> Read(const std::string& path);

// Writes all of data to an open descriptor; path names it in the error.
Result<void> WriteAll(int fd, std::string_view data, const std::string& path);

// Creates a folder and its missing parents with the given mode.
Result<void> MkdirAll(const std::string& path, unsigned mode = 0755);

// Flushes a folder's entries (a rename or a new file in it) to the disk.
Result<void> SyncDir(const std::string& dir);

// Removes a file or a folder with everything in it; a missing one is fine.
Result<void> RemoveAll(const std::string& path);

// Replaces path with the text that compose returns, through the sibling
// path + ".tmp" and a rename, so readers see the old or the new file whole.
// Writers of the same path in other processes are serialised on the
// temporary file: compose runs while this writer alone owns it, so it can
// read the old content and build on it. On failure the temporary file is
// removed and the old file is left as it was. The new content is flushed to
// the disk before the rename, and the folder after it.
Result<void> ReplaceAtomic(const std::string& path, const std::function<std::string()>& compose,
                           unsigned mode = 0644);

// Every change the engine makes to extension folders, their backups and its
// data folder goes through one of these operations, so that a test can make
// any single one of them fail. Each does what the free function of the same
// name does (or the system call it is named after); a failure leaves nothing
// behind that the operation did not already promise to leave.
class Ops {
 public:
  virtual ~Ops() = default;
  // Creates or truncates a file and writes all of data; a new file gets perm
  // (less the umask), an existing one keeps its permission bits.
  virtual Result<void> WriteFile(const std::string& path, std::string_view data, unsigned perm);
  virtual Result<void> MkdirAll(const std::string& path, unsigned mode);
  virtual Result<void> Rename(const std::string& from, const std::string& to);
  // A file, or a folder that is empty.
  virtual Result<void> Remove(const std::string& path);
  virtual Result<void> RemoveAll(const std::string& path);
  // Flushes a file's content to the disk.
  virtual Result<void> SyncFile(const std::string& path);
  virtual Result<void> SyncDir(const std::string& dir);
  // ReplaceAtomic, as one step: the old file or the new one, whole.
  virtual Result<void> Replace(const std::string& path, const std::function<std::string()>& compose,
                               unsigned mode);
};

// The platform's operations.
Ops& OS();

// Writes a small file so that after a crash or a power loss it is there whole
// or not at all: through path + ".new", flushed, renamed, and the folder
// flushed after the rename.
Result<void> WriteDurable(const std::string& path, std::string_view content, unsigned mode = 0644,
                          Ops& ops = OS());

}  // namespace zorvent::file
