#include "apply/copy.h"

#include <algorithm>
#include <set>

#include "base/digest.h"
#include "base/file.h"
#include "base/path.h"
#include "consts/consts.h"
#include "state/status.h"

namespace zorvent::apply {
namespace {

constexpr const char* kManifest = "manifest.json";
constexpr const char* kSwBuild = "sw-build.json";

// Depth-first walk in name order; stops at the first unreadable entry.
Result<void> walk(const std::string& root, const std::string& rel, std::vector<std::string>& out,
                  file::Ops& ops) {
  const std::string dir = rel.empty() ? root : path::Join({root, rel});
  const std::vector<std::string> names = ZV_TRY(ops.List(dir));
  for (const std::string& n : names) {
    const std::string childRel = rel.empty() ? n : rel + path::kSeparator + n;
    const file::Info st = ZV_TRY(ops.Stat(path::Join({root, childRel}), file::Links::NoFollow));
    if (st.type == file::Type::Directory) {
      ZV_TRY(walk(root, childRel, out, ops));
    } else if (st.type == file::Type::Regular) {
      out.push_back(childRel);
    }
  }
  return Ok();
}

bool hasIdentity(const std::string& backup, file::Ops& ops) {
  auto content = ops.ReadFile(path::Join({backup, kManifest}));
  return content.ok() && content->find(consts::IdentityFragment()) != std::string::npos;
}

Result<void> copyInto(const std::string& from, const std::string& to, const std::string& rel,
                      file::Ops& ops) {
  return copyFile(path::Join({from, rel}), path::Join({to, rel}), ops);
}

// Flushes the files (relative to root) and then every folder that holds them,
// deepest first.
Result<void> syncTree(const std::string& root, const std::vector<std::string>& files,
                      file::Ops& ops) {
  std::set<std::string> dirs{root};
  for (const std::string& rel : files) {
    const std::string p = path::Join({root, rel});
    ZV_TRY(ops.SyncFile(p));
    for (std::string d = path::Dir(p); d.size() > root.size(); d = path::Dir(d)) dirs.insert(d);
  }
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) ZV_TRY(ops.SyncDir(*it));
  return Ok();
}

}  // namespace

Error ErrNoBackup() {
  return Error::Of(Kind::NoBackup);
}

std::string BackupDir(const std::string& dataDir, const std::string& target) {
  return path::Join({dataDir, "backup", digest::Sha256Hex(path::Clean(target)).substr(0, 16)});
}

FileList regularFiles(const std::string& root, file::Ops& ops) {
  FileList list;
  auto st = ops.Stat(root, file::Links::NoFollow);
  if (!st.ok()) {
    list.err = st.error();
    return list;
  }
  if (st->type == file::Type::Link) return list;
  if (st->type == file::Type::Regular) {
    list.files.push_back(".");
    return list;
  }
  if (auto r = walk(root, "", list.files, ops); !r.ok()) list.err = r.error();
  std::sort(list.files.begin(), list.files.end());
  return list;
}

Result<void> copyFile(const std::string& src, const std::string& dst, file::Ops& ops) {
  auto content = ops.ReadFile(src);
  if (!content.ok()) return content.error();
  unsigned perm = 0644;
  if (auto st = ops.Stat(src, file::Links::Follow); st.ok()) perm = (st->mode & 0777) | 0200;
  ZV_TRY(ops.MkdirAll(path::Dir(dst), 0755));
  auto written = ops.WriteFile(dst, *content, perm);
  if (written.ok() || !written.error().isPermission()) return written;
  // A file kept read-only (by its user, or by an archive's modes) is
  // replaced as its owner may replace it on every system: its write
  // protection is lifted first.
  auto held = ops.Stat(dst, file::Links::NoFollow);
  if (!held.ok() || held->type != file::Type::Regular || (held->mode & 0200) != 0) return written;
  ZV_TRY(ops.Chmod(dst, (held->mode & 0777) | 0200));
  return ops.WriteFile(dst, *content, perm);
}

Result<void> Backup(const std::string& target, const std::string& backup, file::Ops& ops) {
  const std::string staging = backup + ".new";
  ZV_TRY(ops.RemoveAll(staging));
  FileList list = regularFiles(target, ops);
  if (list.err) return *list.err;
  for (const std::string& rel : list.files) {
    if (auto r = copyInto(target, staging, rel, ops); !r.ok()) {
      return r.error().Prefixed("백업 " + rel + ": ");
    }
  }
  // An empty target still gets its (empty) backup folder.
  ZV_TRY(ops.MkdirAll(staging, 0755));
  // The overwrite relies on this copy: it is on the disk, files and then
  // folders, before it takes the backup's name, and the name before we return.
  ZV_TRY(syncTree(staging, list.files, ops));
  ZV_TRY(ops.RemoveAll(backup));
  ZV_TRY(ops.Rename(staging, backup));
  return ops.SyncDir(path::Dir(backup));
}

Result<void> Overwrite(const std::string& releaseRoot, const std::string& target, file::Ops& ops) {
  FileList list = regularFiles(releaseRoot, ops);
  if (list.err) return *list.err;
  bool hasSwBuild = false, hasManifest = false;
  for (const std::string& rel : list.files) {
    if (rel == kSwBuild) {
      hasSwBuild = true;
      continue;
    }
    if (rel == kManifest) {
      hasManifest = true;
      continue;
    }
    if (auto r = copyInto(releaseRoot, target, rel, ops); !r.ok()) {
      return r.error().Prefixed(rel + ": ");
    }
  }
  for (const auto& [present, rel] :
       {std::pair{hasSwBuild, kSwBuild}, std::pair{hasManifest, kManifest}}) {
    if (!present) continue;
    if (auto r = copyInto(releaseRoot, target, rel, ops); !r.ok()) {
      return r.error().Prefixed(std::string(rel) + ": ");
    }
  }
  return Ok();
}

Result<void> Restore(const std::string& backup, const std::string& target, file::Ops& ops) {
  if (!hasIdentity(backup, ops)) return ErrNoBackup();
  FileList saved = regularFiles(backup, ops);
  if (saved.err) return *saved.err;
  std::vector<std::string> order = saved.files;
  std::stable_partition(order.begin(), order.end(),
                        [](const std::string& rel) { return rel != kManifest; });

  std::optional<Error> first;
  auto remember = [&first](const Result<void>& r) {
    if (!r.ok() && !first) first = r.error();
  };
  for (const std::string& rel : order) remember(copyInto(backup, target, rel, ops));

  FileList now = regularFiles(target, ops);
  if (now.err && !first) first = *now.err;
  const std::set<std::string> keep(saved.files.begin(), saved.files.end());
  for (const std::string& rel : now.files) {
    if (keep.count(rel) != 0 || rel == state::kStatusFile) continue;
    remember(ops.Remove(path::Join({target, rel})));
  }
  if (first) return *first;
  return Ok();
}

}  // namespace zorvent::apply
