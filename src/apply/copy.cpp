#include "apply/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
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

// Restore always writes with this writer, whatever the caller substituted
// for the release copy.
class PlainFS final : public FS {
 public:
  Result<void> WriteFile(const std::string& path, std::string_view data, unsigned perm) override {
    return OSFS().WriteFile(path, data, perm);
  }
};

FS& plainFS() {
  static PlainFS fs;
  return fs;
}

// Depth-first walk in name order; stops at the first unreadable entry.
Result<void> walk(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  const std::string dir = rel.empty() ? root : path::Join({root, rel});
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Error::Os("open", dir, LastErrno());
  std::vector<std::string> names;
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
  for (const std::string& n : names) {
    const std::string childRel = rel.empty() ? n : rel + path::kSeparator + n;
    const std::string child = path::Join({root, childRel});
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0) return Error::Os("lstat", child, LastErrno());
    if (S_ISDIR(st.st_mode)) {
      ZV_TRY(walk(root, childRel, out));
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(childRel);
    }
  }
  return Ok();
}

bool hasIdentity(const std::string& backup) {
  auto content = file::Read(path::Join({backup, kManifest}));
  return content.ok() && content->find(consts::IdentityFragment()) != std::string::npos;
}

Result<void> copyInto(const std::string& from, const std::string& to, const std::string& rel,
                      FS& writer) {
  return copyFile(path::Join({from, rel}), path::Join({to, rel}), writer);
}

// Flushes the files (relative to root) and then every folder that holds them,
// deepest first.
Result<void> syncTree(const std::string& root, const std::vector<std::string>& files) {
  std::set<std::string> dirs{root};
  for (const std::string& rel : files) {
    const std::string p = path::Join({root, rel});
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Error::Os("open", p, LastErrno());
    const int synced = ::fsync(fd);
    const std::error_code why = synced != 0 ? LastErrno() : std::error_code();
    ::close(fd);
    if (synced != 0) return Error::Os("sync", p, why);
    for (std::string d = path::Dir(p); d.size() > root.size(); d = path::Dir(d)) dirs.insert(d);
  }
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) ZV_TRY(file::SyncDir(*it));
  return Ok();
}

}  // namespace

Result<void> OSFS::WriteFile(const std::string& p, std::string_view data, unsigned perm) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) return Error::Os("open", p, LastErrno());
  if (auto w = file::WriteAll(fd, data, p); !w.ok()) {
    ::close(fd);
    return w.error();
  }
  if (::close(fd) != 0) return Error::Os("close", p, LastErrno());
  return Ok();
}

Error ErrNoBackup() {
  return Error::Of(Kind::NoBackup);
}

std::string BackupDir(const std::string& dataDir, const std::string& target) {
  return path::Join({dataDir, "backup", digest::Sha256Hex(path::Clean(target)).substr(0, 16)});
}

FileList regularFiles(const std::string& root) {
  FileList list;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    list.err = Error::Os("lstat", root, LastErrno());
    return list;
  }
  if (S_ISLNK(st.st_mode)) return list;
  if (S_ISREG(st.st_mode)) {
    list.files.push_back(".");
    return list;
  }
  if (auto r = walk(root, "", list.files); !r.ok()) list.err = r.error();
  std::sort(list.files.begin(), list.files.end());
  return list;
}

Result<void> copyFile(const std::string& src, const std::string& dst, FS& writer) {
  auto content = file::Read(src);
  if (!content.ok()) return content.error();
  unsigned perm = 0644;
  struct stat st {};
  if (::stat(src.c_str(), &st) == 0) perm = (st.st_mode & 0777) | 0200;
  ZV_TRY(file::MkdirAll(path::Dir(dst), 0755));
  return writer.WriteFile(dst, *content, perm);
}

Result<void> Backup(const std::string& target, const std::string& backup, FS* writer) {
  const std::string staging = backup + ".new";
  ZV_TRY(file::RemoveAll(staging));
  FileList list = regularFiles(target);
  if (list.err) return *list.err;
  OSFS osfs;
  FS& w = writer != nullptr ? *writer : osfs;
  for (const std::string& rel : list.files) {
    if (auto r = copyInto(target, staging, rel, w); !r.ok()) {
      return r.error().Prefixed("백업 " + rel + ": ");
    }
  }
  // An empty target still gets its (empty) backup folder.
  ZV_TRY(file::MkdirAll(staging, 0755));
  // The overwrite relies on this copy: it is on the disk, files and then
  // folders, before it takes the backup's name, and the name before we return.
  ZV_TRY(syncTree(staging, list.files));
  ZV_TRY(file::RemoveAll(backup));
  if (::rename(staging.c_str(), backup.c_str()) != 0) {
    return Error::Os("rename " + staging, backup, LastErrno());
  }
  return file::SyncDir(path::Dir(backup));
}

Result<void> Overwrite(const std::string& releaseRoot, const std::string& target, FS* writer) {
  FileList list = regularFiles(releaseRoot);
  if (list.err) return *list.err;
  OSFS osfs;
  FS& w = writer != nullptr ? *writer : osfs;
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
    if (auto r = copyInto(releaseRoot, target, rel, w); !r.ok()) {
      return r.error().Prefixed(rel + ": ");
    }
  }
  for (const auto& [present, rel] :
       {std::pair{hasSwBuild, kSwBuild}, std::pair{hasManifest, kManifest}}) {
    if (!present) continue;
    if (auto r = copyInto(releaseRoot, target, rel, w); !r.ok()) {
      return r.error().Prefixed(std::string(rel) + ": ");
    }
  }
  return Ok();
}

Result<void> Restore(const std::string& backup, const std::string& target, FS* writer) {
  if (!hasIdentity(backup)) return ErrNoBackup();
  FileList saved = regularFiles(backup);
  if (saved.err) return *saved.err;
  std::vector<std::string> order = saved.files;
  std::stable_partition(order.begin(), order.end(),
                        [](const std::string& rel) { return rel != kManifest; });

  std::optional<Error> first;
  auto remember = [&first](const Result<void>& r) {
    if (!r.ok() && !first) first = r.error();
  };
  FS& w = writer != nullptr ? *writer : plainFS();
  for (const std::string& rel : order) remember(copyInto(backup, target, rel, w));

  FileList now = regularFiles(target);
  if (now.err && !first) first = *now.err;
  const std::set<std::string> keep(saved.files.begin(), saved.files.end());
  for (const std::string& rel : now.files) {
    if (keep.count(rel) != 0 || rel == state::kStatusFile) continue;
    const std::string p = path::Join({target, rel});
    if (::unlink(p.c_str()) != 0) remember(Error::Os("remove", p, LastErrno()));
  }
  if (first) return *first;
  return Ok();
}

}  // namespace zorvent::apply
