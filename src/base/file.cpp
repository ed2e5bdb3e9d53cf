#include "base/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/path.h"

namespace zorvent::file {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Opens path + ".tmp" and takes an exclusive advisory lock on it. A writer
// that waited may find that the file it locked was renamed away by the
// writer before it; it then opens the new temporary file and tries again.
Result<int> lockTemp(const std::string& tmp, unsigned mode) {
  for (;;) {
    int raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (raw < 0) return Error::Os("open", tmp, LastErrno());
    Fd fd(raw);
    int rc;
    do {
      rc = ::flock(fd.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Error::Os("lock", tmp, LastErrno());
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0) return Error::Os("stat", tmp, LastErrno());
    if (::lstat(tmp.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return fd.release();
    }
  }
}

// Opens path with flags and flushes it to the disk.
Result<void> syncPath(const std::string& path, int flags) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (raw < 0) return Error::Os("open", path, LastErrno());
  Fd fd(raw);
  if (::fsync(fd.get()) != 0) return Error::Os("sync", path, LastErrno());
  return Ok();
}

}  // namespace

Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Os("write", path, LastErrno());
    }
    data.remove_prefix(std::size_t(n));
  }
  return Ok();
}

Result<std::string> Read(const std::string& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return Error::Os("open", path, LastErrno());
  Fd fd(raw);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Os("read", path, LastErrno());
    }
    if (n == 0) break;
    out.append(buf, std::size_t(n));
  }
  return out;
}

Result<void> SyncDir(const std::string& dir) {
  return syncPath(dir, O_DIRECTORY);
}

Result<void> WriteDurable(const std::string& path, std::string_view content, unsigned mode,
                          Ops& ops) {
  const std::string tmp = path + ".new";
  auto fail = [&](Error e) -> Result<void> {
    (void)ops.Remove(tmp);
    return e;
  };
  if (auto w = ops.WriteFile(tmp, content, mode); !w.ok()) return fail(w.error());
  if (auto f = ops.SyncFile(tmp); !f.ok()) return fail(f.error());
  if (auto r = ops.Rename(tmp, path); !r.ok()) return fail(r.error());
  return ops.SyncDir(path::Dir(path));
}

Result<void> RemoveAll(const std::string& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  if (ec) return Error::Os("remove", p, ec);
  return Ok();
}

Result<void> MkdirAll(const std::string& dir, unsigned mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Error::Os("mkdir", dir, std::make_error_code(std::errc::not_a_directory));
  }
  std::string parent = path::Dir(dir);
  if (parent != dir && parent != "." && parent != std::string(1, path::kSeparator)) {
    ZV_TRY(MkdirAll(parent, mode));
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int e = errno;
    // Someone else may have made it in the meantime.
    if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Error::Os("mkdir", dir, std::error_code(e, std::generic_category()));
  }
  return Ok();
}

Result<void> ReplaceAtomic(const std::string& path, const std::function<std::string()>& compose,
                           unsigned mode) {
  const std::string tmp = path + ".tmp";
  auto locked = lockTemp(tmp, mode);
  if (!locked.ok()) return locked.error();
  Fd fd(*locked);
  auto fail = [&](Error e) -> Result<void> {
    ::unlink(tmp.c_str());
    return e;
  };
  if (::ftruncate(fd.get(), 0) != 0) return fail(Error::Os("truncate", tmp, LastErrno()));
  ::fchmod(fd.get(), mode);
  if (auto w = WriteAll(fd.get(), compose(), tmp); !w.ok()) return fail(w.error());
  // On the disk before it takes the name, so a power loss never leaves an
  // empty file in place of the old one.
  if (::fdatasync(fd.get()) != 0) return fail(Error::Os("sync", tmp, LastErrno()));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail(Error::Os("rename " + tmp, path, LastErrno()));
  }
  // The rename itself is kept by flushing the folder; a failure there no
  // longer changes what readers see.
  (void)SyncDir(path::Dir(path));
  return Ok();
}

Result<void> Ops::WriteFile(const std::string& p, std::string_view data, unsigned perm) {
  int raw = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (raw < 0) return Error::Os("open", p, LastErrno());
  if (auto w = WriteAll(raw, data, p); !w.ok()) {
    ::close(raw);
    return w.error();
  }
  if (::close(raw) != 0) return Error::Os("close", p, LastErrno());
  return Ok();
}

Result<void> Ops::MkdirAll(const std::string& p, unsigned mode) {
  return file::MkdirAll(p, mode);
}

Result<void> Ops::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::Os("rename " + from, to, LastErrno());
  return Ok();
}

Result<void> Ops::Remove(const std::string& p) {
  if (::remove(p.c_str()) != 0) return Error::Os("remove", p, LastErrno());
  return Ok();
}

Result<void> Ops::RemoveAll(const std::string& p) {
  return file::RemoveAll(p);
}

Result<void> Ops::SyncFile(const std::string& p) {
  return syncPath(p, O_NOFOLLOW);
}

Result<void> Ops::SyncDir(const std::string& dir) {
  return file::SyncDir(dir);
}

Result<void> Ops::Replace(const std::string& p, const std::function<std::string()>& compose,
                          unsigned mode) {
  return ReplaceAtomic(p, compose, mode);
}

Ops& OS() {
  static Ops ops;
  return ops;
}

}  // namespace zorvent::file
