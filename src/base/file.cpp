#include "base/file.h"

#include "base/lanes.h"
#include "base/path.h"

namespace zorvent::file {
namespace {

// Opens path + ".tmp" and takes an exclusive advisory lock on it. A writer
// that waited may find that the file it locked was renamed away by the
// writer before it; it then opens the new temporary file and tries again.
Result<Handle> lockTemp(const std::string& tmp, unsigned mode) {
  for (;;) {
    Handle h = ZV_TRY(Handle::Open(
        tmp,
        {.access = Access::Write, .create = Create::Keep, .perm = mode, .links = Links::NoFollow}));
    ZV_TRY(h.LockExclusive());
    const Info held = ZV_TRY(h.Stat());
    auto named = file::Stat(tmp, Links::NoFollow);
    if (named.ok() && named->identity == held.identity) return h;
  }
}

Result<std::string> readAll(const std::string& path, const How& how) {
  Handle h = ZV_TRY(Handle::Open(path, how));
  std::string out;
  char buf[65536];
  for (;;) {
    const std::size_t n = ZV_TRY(h.Read(buf, sizeof buf));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace

Result<std::string> Read(const std::string& path) {
  return readAll(path, {});
}

Result<void> WriteDurable(const std::string& path, std::string_view content, unsigned mode,
                          Ops& ops, const std::function<Result<void>()>& alongside) {
  const std::string tmp = path + ".new";
  auto fail = [&](Error e) -> Result<void> {
    (void)ops.Remove(tmp);
    return e;
  };
  Result<void> written, beside;
  {
    lanes::Group behind;
    if (alongside) behind.Run([&] { beside = alongside(); });
    written = ops.WriteFile(tmp, content, mode);
    if (written.ok()) written = ops.SyncFile(tmp);
  }
  if (!written.ok()) return fail(written.error());
  if (!beside.ok()) return fail(beside.error());
  if (auto r = ops.Rename(tmp, path); !r.ok()) return fail(r.error());
  return ops.SyncDir(path::Dir(path));
}

Result<void> MkdirAll(const std::string& dir, unsigned mode) {
  if (auto st = file::Stat(dir); st.ok()) {
    if (st->type == Type::Directory) return Ok();
    return Error::Os("mkdir", dir, std::make_error_code(std::errc::not_a_directory));
  }
  std::string parent = path::Dir(dir);
  if (parent != dir && parent != "." && parent != std::string(1, path::kSeparator)) {
    ZV_TRY(MkdirAll(parent, mode));
  }
  auto made = MakeDir(dir, mode);
  if (!made.ok()) {
    // Someone else may have made it in the meantime.
    auto st = file::Stat(dir);
    if (made.error().cause() == std::errc::file_exists && st.ok() && st->type == Type::Directory) {
      return Ok();
    }
    return made;
  }
  return Ok();
}

Result<void> ReplaceAtomic(const std::string& path, const std::function<std::string()>& compose,
                           unsigned mode) {
  const std::string tmp = path + ".tmp";
  Handle h = ZV_TRY(lockTemp(tmp, mode));
  auto fail = [&](Error e) -> Result<void> {
    (void)Remove(tmp);
    return e;
  };
  if (auto t = h.Truncate(0); !t.ok()) return fail(t.error());
  (void)h.Chmod(mode);
  if (auto w = h.Write(compose()); !w.ok()) return fail(w.error());
  // On the disk before it takes the name, so a power loss never leaves an
  // empty file in place of the old one.
  if (auto s = h.Sync(); !s.ok()) return fail(s.error());
  if (auto r = file::Rename(tmp, path); !r.ok()) return fail(r.error());
  // The rename itself is kept by flushing the folder; a failure there no
  // longer changes what readers see.
  (void)file::SyncDir(path::Dir(path));
  return Ok();
}

Result<std::string> SystemOps::ReadFile(const std::string& p) {
  return readAll(p, {.plain = true});
}

Result<Info> SystemOps::Stat(const std::string& p, Links links) {
  return file::Stat(p, links);
}

Result<std::vector<std::string>> SystemOps::List(const std::string& dir) {
  return file::List(dir);
}

Result<Handle> SystemOps::Open(const std::string& p, How how) {
  return Handle::Open(p, how);
}

Result<void> SystemOps::WriteFile(const std::string& p, std::string_view data, unsigned perm) {
  // A file that is there is written over and then cut to its new length, not
  // emptied first: some file systems (ext4) send a file that was emptied and
  // written again to the disk as it is closed, and each such close then
  // waits where the disk is busy.
  Handle h = ZV_TRY(Handle::Open(
      p, {.access = Access::Write, .create = Create::Keep, .perm = perm, .plain = true}));
  const Info held = ZV_TRY(h.Stat());
  ZV_TRY(h.Write(data));
  if (held.type == Type::Regular && held.size > std::int64_t(data.size())) {
    ZV_TRY(h.Truncate(std::int64_t(data.size())));
  }
  return h.Close();
}

Result<void> SystemOps::MkdirAll(const std::string& p, unsigned mode) {
  return file::MkdirAll(p, mode);
}

Result<void> SystemOps::Rename(const std::string& from, const std::string& to) {
  return file::Rename(from, to);
}

Result<void> SystemOps::Link(const std::string& from, const std::string& to) {
  return file::Link(from, to);
}

Result<std::string> SystemOps::ReadLink(const std::string& p) {
  return file::ReadLink(p);
}

Result<void> SystemOps::Symlink(const std::string& to, const std::string& p) {
  return file::Symlink(to, p);
}

Result<void> SystemOps::Remove(const std::string& p) {
  return file::Remove(p);
}

Result<void> SystemOps::RemoveAll(const std::string& p) {
  return file::RemoveAll(p);
}

Result<void> SystemOps::Chmod(const std::string& p, unsigned mode) {
  return file::Chmod(p, mode);
}

Result<void> SystemOps::SyncFile(const std::string& p) {
  Handle h = ZV_TRY(Handle::Open(p, {.links = Links::NoFollow}));
  return h.Sync();
}

Result<void> SystemOps::SyncDir(const std::string& dir) {
  return file::SyncDir(dir);
}

Result<void> SystemOps::SyncTree(const std::string& root, const std::vector<std::string>& files) {
  // Flushing the whole file system also waits for everything else written
  // to it (an unpacked archive, another program's writes), so it pays only
  // for many files.
  if (files.size() > kFlushEach && ZV_TRY(SyncFileSystem(root))) return Ok();
  std::vector<std::string> dirs{root};
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    for (const std::string& name : ZV_TRY(List(dirs[i]))) {
      const std::string p = path::Join({dirs[i], name});
      if (ZV_TRY(Stat(p, Links::NoFollow)).type == Type::Directory) dirs.push_back(p);
    }
  }
  // The files, then the folders deepest first: through the class's own
  // calls, so that a substitute sees each flush. One after the other, the
  // first failure ends it; side by side, the first in that order is told.
  const std::size_t count = files.size() + dirs.size();
  std::vector<std::optional<Error>> failed(count);
  auto flush = [&](std::size_t k) {
    Result<void> r =
        k < files.size() ? SyncFile(path::Join({root, files[k]})) : SyncDir(dirs[count - 1 - k]);
    if (!r.ok()) failed[k] = r.error();
  };
  if (flushLanes <= 1) {
    for (std::size_t k = 0; k < count; ++k) {
      flush(k);
      if (failed[k]) return *failed[k];
    }
    return Ok();
  }
  lanes::ForEach(count, flushLanes, flush);
  for (std::optional<Error>& e : failed) {
    if (e) return *e;
  }
  return Ok();
}

Result<void> SystemOps::Replace(const std::string& p, const std::function<std::string()>& compose,
                                unsigned mode) {
  return ReplaceAtomic(p, compose, mode);
}

Ops& OS() {
  static SystemOps ops;
  return ops;
}

TempFolder::TempFolder(std::string_view prefix) {
  auto made = MakeTempDir(prefix);
  if (made.ok()) {
    path_ = *made;
  } else {
    err_ = made.error();
  }
}

TempFolder::~TempFolder() {
  if (!path_.empty()) (void)RemoveAll(path_);
}

}  // namespace zorvent::file
