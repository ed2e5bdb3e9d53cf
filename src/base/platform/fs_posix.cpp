// The file system on Linux and macOS.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "base/platform/fs.h"

namespace zorvent::file {
namespace {

// Carries out file operations mostly as plain POSIX calls: the path functions make one call and
// turn its failure into an Error::Os, while a Handle owns one descriptor and works on it until it
// is closed or moved from. Later calls may overwrite errno, so it is read before any clean-up. A
// native_ of -1 marks a handle that owns nothing, which keeps a descriptor from being closed
// twice. FolderGuard builds on Handle: it locks the folder's own descriptor, so the lock ends with
// the handle.
int fdOf(std::intptr_t native) {
  return static_cast<int>(native);
}

// Retries a call that a signal interrupted.
template <class F>
auto again(F f) {
  decltype(f()) rc;
  do {
    // Only EINTR goes round again, so f must be fit to run anew from its start. The last try's
    // errno is left for the caller.
    rc = f();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

std::chrono::system_clock::time_point modifiedOf(const struct stat& st) {
#if defined(__APPLE__)
  const struct timespec& ts = st.st_mtimespec;
#else
  const struct timespec& ts = st.st_mtim;
#endif
  // Digits finer than the clock's tick are cut off: with a microsecond clock, 5 s and 1234567 ns
  // become 5.001234 s.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

Info infoOf(const struct stat& st) {
  Info i;
  i.type = S_ISREG(st.st_mode)   ? Type::Regular
           : S_ISDIR(st.st_mode) ? Type::Directory
           : S_ISLNK(st.st_mode) ? Type::Link
                                 : Type::Other;
  i.size = std::int64_t(st.st_size);
  // Drops the file type but keeps the set-id and sticky bits: 0100644 gives 0644, and 0104755
  // gives 04755.
  i.mode = unsigned(st.st_mode) & 07777u;
  i.identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
  i.modified = modifiedOf(st);
  i.names = std::uint64_t(st.st_nlink);
  i.owner = std::int64_t(st.st_uid);
  return i;
}

// Flushes an open descriptor's data to stable storage. macOS keeps data in
// the drive's cache after fsync; F_FULLFSYNC asks the drive too.
int syncFd(int fd) {
#if defined(__APPLE__)
  // Not every file system takes F_FULLFSYNC, so a refusal falls back to a plain fsync.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return ::fsync(fd);
#elif defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
  return ::fdatasync(fd);
#else
  return ::fsync(fd);
#endif
}

// Why a stat of path failed. The stat wrappers of some C libraries (those
// zig links for glibc before 2.33) fail without setting errno; then access()
// says why the path cannot be reached.
std::error_code statFailure(const std::string& path) {
  std::error_code ec = LastErrno();
  if (ec) return ec;
  if (::access(path.c_str(), F_OK) != 0) ec = LastErrno();
  return ec ? ec : std::make_error_code(std::errc::io_error);
}

}  // namespace

Result<Info> Stat(const std::string& path, Links links) {
  struct stat st {};
  const bool follow = links == Links::Follow;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    return Error::Os(follow ? "stat" : "lstat", path, statFailure(path));
  }
  return infoOf(st);
}

// Because stat follows links, a link whose target is gone counts as missing, and so does a path
// this user may not reach.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::vector<std::string>> List(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Error::Os("open", dir, LastErrno());
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before every call because the string work in between may set it.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    errno = 0;
  }
  const int readErr = errno;
  ::closedir(d);
  if (readErr != 0) {
    return Error::Os("readdir", dir, std::error_code(readErr, std::generic_category()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::Os("rename " + from, to, LastErrno());
  return Ok();
}

Result<void> Link(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return Error::Os("link " + from, to, LastErrno());
  return Ok();
}

Result<std::string> ReadLink(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return Error::Os("readlink", path, LastErrno());
    // readlink cuts a long target without an error and adds no terminator, so a full buffer may
    // hold a cut one. A target of exactly 256 bytes fills the first buffer and is read again with
    // 512.
    if (std::size_t(n) < buf.size()) {
      buf.resize(std::size_t(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

Result<void> Symlink(const std::string& to, const std::string& path) {
  if (::symlink(to.c_str(), path.c_str()) != 0) return Error::Os("symlink", path, LastErrno());
  return Ok();
}

Result<void> Remove(const std::string& path) {
  if (::remove(path.c_str()) != 0) return Error::Os("remove", path, LastErrno());
  return Ok();
}

Result<void> RemoveFile(const std::string& path) {
  // Unlike remove, unlink does not turn to rmdir when the path is a folder.
  if (::unlink(path.c_str()) != 0) return Error::Os("remove", path, LastErrno());
  return Ok();
}

Result<void> RemoveAll(const std::string& path) {
  std::error_code ec;
  // A missing path leaves ec clear, so it ends in success.
  std::filesystem::remove_all(path, ec);
  if (ec) return Error::Os("remove", path, ec);
  return Ok();
}

Result<void> MakeDir(const std::string& path, unsigned mode) {
  // The umask is taken off mode: 0777 under a umask of 022 makes a 0755 folder.
  if (::mkdir(path.c_str(), mode_t(mode)) != 0) return Error::Os("mkdir", path, LastErrno());
  return Ok();
}

Result<void> Chmod(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), mode_t(mode)) != 0) return Error::Os("chmod", path, LastErrno());
  return Ok();
}

std::string Resolved(const std::string& path) {
  char buf[PATH_MAX];
  // realpath needs the path to exist, so the name of a file not yet made comes back as it was
  // given.
  if (::realpath(path.c_str(), buf) != nullptr) return buf;
  return path;
}

Result<void> SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return Error::Os("open", dir, LastErrno());
  const int rc = ::fsync(fd);
  // Kept now, since the close below may change errno.
  const std::error_code ec = rc != 0 ? LastErrno() : std::error_code();
  ::close(fd);
  if (rc != 0) return Error::Os("sync", dir, ec);
  return Ok();
}

Result<bool> SyncFileSystem(const std::string& path) {
#if defined(__linux__)
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::Os("open", path, LastErrno());
  // This flushes the file system the descriptor lies on, so any file or folder there that can be
  // opened will do.
  const int rc = ::syncfs(fd);
  const std::error_code ec = rc != 0 ? LastErrno() : std::error_code();
  ::close(fd);
  if (rc != 0) return Error::Os("syncfs", path, ec);
  return true;
#else
  // macOS has no such call: sync(2) only schedules the writes.
  (void)path;
  return false;
#endif
}

std::string TempDir() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  return ec ? std::string("/tmp") : dir;
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  std::string tmpl = TempDir() + "/" + std::string(prefix) + "XXXXXX";
  // mkdtemp writes its chosen letters over the six X's, so the template must be a writable string
  // of our own; it then holds the result.
  if (::mkdtemp(tmpl.data()) == nullptr) return Error::Os("mkdtemp", tmpl, LastErrno());
  return tmpl;
}

Handle::Handle(Handle&& other) noexcept
    : path_(std::move(other.path_)), native_(other.native_), gate_(std::move(other.gate_)) {
  other.native_ = -1;
}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // The descriptor held until now would leak if it were not closed here. The self-check above
    // matters for the same line: without it, a handle assigned to itself would close its own file.
    if (native_ >= 0) ::close(fdOf(native_));
    path_ = std::move(other.path_);
    native_ = other.native_;
    gate_ = std::move(other.gate_);
    other.native_ = -1;
  }
  return *this;
}

Handle::~Handle() {
  if (native_ >= 0) ::close(fdOf(native_));
}

Result<Handle> Handle::Open(const std::string& path, How how) {
  int flags = O_CLOEXEC;
  flags |= how.access == Access::Read ? O_RDONLY : how.access == Access::Write ? O_WRONLY : O_RDWR;
  switch (how.create) {
    case Create::No:
      break;
    case Create::Keep:
      flags |= O_CREAT;
      break;
    case Create::Truncate:
      flags |= O_CREAT | O_TRUNC;
      break;
    case Create::New:
      // With O_EXCL the check and the making are one step, so of two processes racing for a name
      // only one gets it.
      flags |= O_CREAT | O_EXCL;
      break;
  }
  if (how.links == Links::NoFollow) flags |= O_NOFOLLOW;
  // Opening a FIFO waits for its other end; without waiting, the open either
  // fails or gives a handle that is refused below.
  if (how.plain) flags |= O_NONBLOCK;
  const int fd = again([&] { return ::open(path.c_str(), flags, mode_t(how.perm)); });
  if (fd < 0) return Error::Os("open", path, LastErrno());
  Handle h;
  h.path_ = path;
  h.native_ = fd;
  // h already owns fd, so the refusals below close it as they return.
  if (how.plain) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::Os("stat", path, LastErrno());
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return Error::Os("open", path, std::make_error_code(std::errc::invalid_argument));
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return h;
}

bool Handle::IsOpen() const {
  return native_ >= 0;
}

Result<std::size_t> Handle::Read(char* buf, std::size_t size) {
  const ssize_t n = again([&] { return ::read(fdOf(native_), buf, size); });
  if (n < 0) return Error::Os("read", path_, LastErrno());
  return std::size_t(n);
}

Result<std::size_t> Handle::ReadAt(char* buf, std::size_t size, std::int64_t at) {
  // pread may give fewer bytes than asked, so a short count alone does not prove the end; 0 does,
  // for a size above 0.
  const ssize_t n = again([&] { return ::pread(fdOf(native_), buf, size, off_t(at)); });
  if (n < 0) return Error::Os("read", path_, LastErrno());
  return std::size_t(n);
}

Result<void> Handle::Write(std::string_view data) {
  // The gate is asked once for the whole Write, even for empty data, and not again for each piece.
  if (auto e = gated("write")) return *e;
  while (!data.empty()) {
    const ssize_t n = again([&] { return ::write(fdOf(native_), data.data(), data.size()); });
    if (n < 0) return Error::Os("write", path_, LastErrno());
    // The system may take only part: if 4 of 10 bytes go out, the next round offers the other 6. A
    // failure midway leaves the earlier pieces in the file.
    data.remove_prefix(std::size_t(n));
  }
  return Ok();
}

Result<void> Handle::Truncate(std::int64_t size) {
  // The current place does not move. After reading 100 bytes and truncating to 0, a Write would
  // land at 100 and leave zeros before it, so Seek first.
  if (::ftruncate(fdOf(native_), off_t(size)) != 0) {
    return Error::Os("truncate", path_, LastErrno());
  }
  return Ok();
}

Result<void> Handle::Seek(std::int64_t at) {
  if (::lseek(fdOf(native_), off_t(at), SEEK_SET) < 0) return Error::Os("seek", path_, LastErrno());
  return Ok();
}

Result<void> Handle::Sync() {
  if (auto e = gated("sync")) return *e;
  if (syncFd(fdOf(native_)) != 0) return Error::Os("sync", path_, LastErrno());
  return Ok();
}

Result<Info> Handle::Stat() const {
  struct stat st {};
  if (::fstat(fdOf(native_), &st) != 0) return Error::Os("stat", path_, LastErrno());
  return infoOf(st);
}

Result<void> Handle::Chmod(unsigned mode) {
  if (::fchmod(fdOf(native_), mode_t(mode)) != 0) return Error::Os("chmod", path_, LastErrno());
  return Ok();
}

Result<void> Handle::LockExclusive() {
  // flock ties the lock to the open file, not the process, so a second Open of the same path waits
  // here even within one process.
  if (again([&] { return ::flock(fdOf(native_), LOCK_EX); }) != 0) {
    return Error::Os("lock", path_, LastErrno());
  }
  return Ok();
}

Result<bool> Handle::TryLockExclusive() {
  if (again([&] { return ::flock(fdOf(native_), LOCK_EX | LOCK_NB); }) != 0) {
    // Somebody else holding the lock is an answer, not an error.
    if (errno == EWOULDBLOCK) return false;
    return Error::Os("lock", path_, LastErrno());
  }
  return true;
}

Result<void> Handle::Close() {
  const int fd = fdOf(native_);
  // Cleared before the close, so that even after a failed one the destructor cannot close the
  // number again; by then it may belong to another file.
  native_ = -1;
  if (::close(fd) != 0) return Error::Os("close", path_, LastErrno());
  return Ok();
}

Result<FolderGuard> FolderGuard::Take(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::Os("open", dir, LastErrno());
  FolderGuard g;
  g.held_.path_ = dir;
  g.held_.native_ = fd;
  // g already owns the descriptor, so a failed lock closes the folder on the way out.
  ZV_TRY(g.held_.LockExclusive());
  return g;
}

}  // namespace zorvent::file
