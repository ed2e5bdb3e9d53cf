// The file system as the operating system offers it: open files, facts about
// a path, folder listings, renames, removals, new folders, exclusive guards.
// Every call into the system for files lives behind this header, in one
// implementation file per system (fs_posix.cpp, fs_win32.cpp); nothing here
// shows a system type. Paths are UTF-8. Failures are Error::Os values whose
// text names the operation the way the system's own tools do ("open <path>:
// No such file or directory").
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zorvent::file {

enum class Type { Regular, Directory, Link, Other };

// Which file a path names when it is a symbolic link (or, on Windows, a
// reparse point): the link itself, or what it points at.
enum class Links { Follow, NoFollow };

// The identity of a file while it exists: two paths with the same identity
// name the same file.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator==(const Identity&) const = default;
};

// What the system knows of a file.
struct Info {
  Type type = Type::Other;
  std::int64_t size = 0;
  unsigned mode = 0;  // permission bits (0777); on Windows 0644 or 0444 plus 0111 for programs
  Identity identity;
  std::chrono::system_clock::time_point modified;
  // How many names (hard links) the file has; 0 when the system cannot say.
  std::uint64_t names = 0;
  // The number of the user it belongs to; -1 where the system has none.
  std::int64_t owner = -1;
};

// Facts about a path; a link is itself with NoFollow ("lstat <path>: ..."
// on failure) and its target with Follow ("stat <path>: ...").
Result<Info> Stat(const std::string& path, Links links = Links::Follow);

// Whether path names something (following links).
bool Exists(const std::string& path);

// The entry names of a folder, without "." and "..", sorted bytewise.
// The error says "open <dir>" or "readdir <dir>".
Result<std::vector<std::string>> List(const std::string& dir);

// Renames from to to, replacing a file at to ("rename <from> <to>: ...").
Result<void> Rename(const std::string& from, const std::string& to);

// Gives the file at from a second name, to, which must not exist yet
// ("link <from> <to>: ..."). Both names then hold one content: a change made
// through one shows through the other. File systems without such names
// refuse.
Result<void> Link(const std::string& from, const std::string& to);

// What the link at path points at, as written in it ("readlink <path>: ...").
Result<std::string> ReadLink(const std::string& path);

// Makes path a symbolic link to to, as written ("symlink <path>: ..."); path
// must not exist yet. Where the system has no such links, or does not let
// this user make them, it refuses.
Result<void> Symlink(const std::string& to, const std::string& path);

// Removes a file, or a folder that is empty ("remove <path>: ...").
Result<void> Remove(const std::string& path);

// Removes a file, never a folder ("remove <path>: ...").
Result<void> RemoveFile(const std::string& path);

// Removes a file or a folder with everything in it; a missing one is fine.
// Links are removed, never followed.
Result<void> RemoveAll(const std::string& path);

// Makes one folder ("mkdir <path>: ..."); its parent must exist.
Result<void> MakeDir(const std::string& path, unsigned mode);

// Sets a file's permission bits ("chmod <path>: ...").
Result<void> Chmod(const std::string& path, unsigned mode);

// The path with every link and "." or ".." resolved; path itself when that
// fails.
std::string Resolved(const std::string& path);

// Flushes a folder's entries (a rename or a new file in it) to the disk.
Result<void> SyncDir(const std::string& dir);

// Flushes everything written to the file system that holds path, files and
// folders, in one call ("syncfs <path>: ..."). False, with nothing done,
// where the system flushes file by file only.
Result<bool> SyncFileSystem(const std::string& path);

// The folder for temporary files.
std::string TempDir();

// A new folder of its own under the temporary folder, named prefix + a
// random suffix.
Result<std::string> MakeTempDir(std::string_view prefix);

// How a file is opened.
enum class Access { Read, Write, ReadWrite };
enum class Create {
  No,        // it must exist
  Keep,      // made when missing, kept as it is otherwise
  Truncate,  // made when missing, emptied otherwise
  New,       // made; fails with EEXIST when something has the name
};

struct How {
  Access access = Access::Read;
  Create create = Create::No;
  unsigned perm = 0644;         // for a new file, less the umask
  Links links = Links::Follow;  // NoFollow: a link in the last place is refused
  // A FIFO, a socket or a device is refused, without waiting on it, and
  // only a plain file (or a folder) is opened.
  bool plain = false;
};

// An open file, closed on every way out. Errors name the path it was opened with.
class Handle {
 public:
  Handle() = default;
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  static Result<Handle> Open(const std::string& path, How how);

  bool IsOpen() const;
  const std::string& Path() const { return path_; }

  // Up to size bytes at the current place; 0 at the end.
  Result<std::size_t> Read(char* buf, std::size_t size);
  // Up to size bytes at offset at, leaving the current place alone.
  Result<std::size_t> ReadAt(char* buf, std::size_t size, std::int64_t at);
  // All of data at the current place.
  Result<void> Write(std::string_view data);
  Result<void> Truncate(std::int64_t size);
  Result<void> Seek(std::int64_t at);
  // Flushes the file's content to the disk (not necessarily its times).
  Result<void> Sync();
  Result<Info> Stat() const;
  // Sets the permission bits of the open file.
  Result<void> Chmod(unsigned mode);
  // Waits for and takes an exclusive advisory lock, held until the file closes.
  Result<void> LockExclusive();
  // Takes that lock if nobody holds it: false, without waiting, when
  // another open file (of this process or another) holds it.
  Result<bool> TryLockExclusive();
  // Closes now, with the system's verdict on the close.
  Result<void> Close();

  // A test's say over this file's writes: asked before each Write and Sync
  // with that operation's name ("write", "sync"); an error it gives is the
  // operation's outcome, and nothing is written or flushed. Only test
  // substitutes of file::Ops set one.
  using Gate = std::function<std::optional<Error>(std::string_view op)>;
  void SetGate(Gate gate) { gate_ = std::move(gate); }

 private:
  friend class FolderGuard;
  std::optional<Error> gated(std::string_view op) const { return gate_ ? gate_(op) : std::nullopt; }
  std::string path_;
  std::intptr_t native_ = -1;
  Gate gate_;
};

// The whole content of a file.
Result<std::string> Read(const std::string& path);

// An exclusive lock on a folder, held while the guard lives, so that runs in
// other processes that ask for the same folder's guard wait their turn. The
// system drops it when the process dies.
class FolderGuard {
 public:
  static Result<FolderGuard> Take(const std::string& dir);

 private:
  Handle held_;
};

}  // namespace zorvent::file
