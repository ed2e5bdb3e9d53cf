#include "apply/copy.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/digest.h"
#include "base/file.h"
#include "base/lanes.h"
#include "base/need.h"
#include "base/path.h"
#include "state/status.h"
#include "ui/formats.h"

namespace zorvent::apply {
namespace {

constexpr const char* kManifest = "manifest.json";
constexpr const char* kSwBuild = "sw-build.json";

// Depth-first walk in name order, each plain file and each symbolic link
// with how it looked when reached (a link is never entered); stops at the
// first unreadable entry.
Result<void> walk(const std::string& root, const std::string& rel, Look& out, file::Ops& ops) {
  const std::string dir = rel.empty() ? root : path::Join({root, rel});
  const std::vector<std::string> names = ZV_TRY(ops.List(dir));
  for (const std::string& n : names) {
    std::string childRel = rel.empty() ? n : rel + path::kSeparator + n;
    const file::Info st = ZV_TRY(ops.Stat(path::Join({root, childRel}), file::Links::NoFollow));
    if (st.type == file::Type::Directory) {
      ZV_TRY(walk(root, childRel, out, ops));
    } else if (st.type == file::Type::Regular || st.type == file::Type::Link) {
      out.push_back({std::move(childRel), st});
    }
  }
  return Ok();
}

// The plain files and links under root in name order, each with how it
// looked: root itself (".") when it is a file, none when it is a link; after
// a failure, those found before it.
Result<void> lookInto(const std::string& root, Look& out, file::Ops& ops) {
  const file::Info st = ZV_TRY(ops.Stat(root, file::Links::NoFollow));
  if (st.type == file::Type::Link) return Ok();
  if (st.type == file::Type::Regular) {
    out.push_back({".", st});
    return Ok();
  }
  auto walked = walk(root, "", out, ops);
  std::sort(out.begin(), out.end(),
            [](const FileLook& a, const FileLook& b) { return a.rel < b.rel; });
  return walked;
}

bool hasIdentity(const std::string& backup, std::string_view fragment, file::Ops& ops) {
  fragment = NeededText(fragment, "the identity fragment");
  auto content = ops.ReadFile(path::Join({backup, kManifest}));
  return content.ok() && content->find(fragment) != std::string::npos;
}

// Whether two files, already known to be of one size, read the same.
bool sameBytes(const std::string& a, const std::string& b, file::Ops& ops) {
  auto x = ops.ReadFile(a);
  auto y = ops.ReadFile(b);
  return x.ok() && y.ok() && *x == *y;
}

// A place of a look ("a\\b.js" on Windows) as records name it ("a/b.js").
std::string placeOf(std::string rel) {
  if (path::kSeparator != '/') std::replace(rel.begin(), rel.end(), path::kSeparator, '/');
  return rel;
}

// Whether the previous backup's file old can stand for the target's file
// src, at place: a plain file with the same bytes and the mode a copy would
// get; and, when it can, both as they looked, old's digest when the record
// gave it. The bytes are compared by digest, unread, where the target's
// record still describes both files.
struct Reuse {
  bool yes = false;
  std::optional<Shared> as;
};
Reuse reusable(const std::string& src, const std::string& old, const std::string& place,
               const DigestRecord* known, file::Ops& ops) {
  auto st = ops.Stat(src, file::Links::Follow);
  auto kept = ops.Stat(old, file::Links::NoFollow);
  if (!st.ok() || !kept.ok() || kept->type != file::Type::Regular || kept->size != st->size ||
      (kept->mode & 0777) != ((st->mode & 0777) | 0200)) {
    return {};
  }
  if (known != nullptr) {
    auto mine = Recorded(*known, known->files, place, *st);
    auto theirs = Recorded(*known, known->backup, place, *kept);
    if (mine && theirs) {
      if (*mine != *theirs) return {};
      return {true, Shared{KnownOf(*kept, std::move(*theirs)), KnownOf(*st, "")}};
    }
  }
  if (!sameBytes(src, old, ops)) return {};
  return {true, Shared{KnownOf(*kept, ""), KnownOf(*st, "")}};
}

// Puts target/rel into staging/rel: as a second name of the previous
// backup's file where link says so (the backups are only ever read, so they
// may share) and that works, else as a copy. Says whether it copied.
Result<bool> backUpOne(const std::string& target, const std::string& previous,
                       const std::string& staging, const std::string& rel, bool link,
                       file::Ops& ops) {
  const std::string src = path::Join({target, rel}), dst = path::Join({staging, rel});
  if (link && ops.Link(path::Join({previous, rel}), dst).ok()) return false;
  ZV_TRY(copyFile(src, dst, ops));
  return true;
}

// The places of a look's entries of one type, in its order.
std::vector<std::string> ofType(const Look& look, file::Type type) {
  std::vector<std::string> out;
  for (const FileLook& f : look) {
    if (f.info.type == type) out.push_back(f.rel);
  }
  return out;
}

// Makes every folder on the way from a target's root to rel's parent a real
// folder of the target: a link, a file or anything else found there where a
// folder belongs goes (the backup holds the files and links of the target),
// so that nothing is written through a link or beside the target. Folders
// already found so are remembered.
class Way {
 public:
  Way(const std::string& root, file::Ops& ops) : root_(root), ops_(ops) {}

  Result<void> Clear(const std::string& rel) {
    std::string at;
    for (std::string_view piece : pieces(rel)) {
      at = at.empty() ? std::string(piece) : at + path::kSeparator + std::string(piece);
      if (folders_.count(at) != 0) continue;
      const std::string p = path::Join({root_, at});
      auto st = ops_.Stat(p, file::Links::NoFollow);
      if (!st.ok() && !st.error().isNotExist()) return st.error();
      if (st.ok() && st->type != file::Type::Directory) ZV_TRY(ops_.Remove(p));
      if (!st.ok() || st->type != file::Type::Directory) ZV_TRY(ops_.MkdirAll(p, 0755));
      folders_.insert(at);
    }
    return Ok();
  }

 private:
  // The folders of rel, without its last piece.
  static std::vector<std::string_view> pieces(std::string_view rel) {
    std::vector<std::string_view> out;
    for (auto sep = rel.find(path::kSeparator); sep != std::string_view::npos;
         sep = rel.find(path::kSeparator)) {
      out.push_back(rel.substr(0, sep));
      rel.remove_prefix(sep + 1);
    }
    return out;
  }

  std::string root_;
  file::Ops& ops_;
  std::set<std::string> folders_;
};

// The name a file is written under before it is renamed over one that has
// other names too (a hard link elsewhere would change with it).
std::string besideName(const std::string& dst) {
  return dst + ".zorvent-new";
}

// Copies src to a new file beside dst and renames it over dst: dst is the
// old file or the new one, whole, whenever the run ends.
Result<void> copyRenamed(const std::string& src, const std::string& dst, file::Ops& ops) {
  const std::string fresh = besideName(dst);
  ZV_TRY(ops.RemoveAll(fresh));
  if (auto r = copyFile(src, fresh, ops); !r.ok()) {
    (void)ops.Remove(fresh);
    return r;
  }
  if (auto r = ops.Rename(fresh, dst); !r.ok()) {
    (void)ops.Remove(fresh);
    return r;
  }
  return Ok();
}

// Puts the plain file src at to/rel, never through a link and never into a
// file that has a second name: a link, a FIFO or a folder at that name goes
// first (the backup holds what a folder held), a file with other names (or
// whose count of names is unknown) is replaced by a new file renamed into
// place, and a file that already holds the same bytes is left alone.
// manifest.json, which a recovery reads to know the folder for the
// extension's, is always renamed into place: never seen half written, or
// with the tail of a longer old one, after a kill or a power loss.
Result<void> place(const std::string& src, const std::string& to, const std::string& rel, Way& way,
                   file::Ops& ops) {
  ZV_TRY(way.Clear(rel));
  const std::string dst = path::Join({to, rel});
  const bool whole = rel == kManifest;
  auto there = ops.Stat(dst, file::Links::NoFollow);
  if (!there.ok()) {
    if (!there.error().isNotExist()) return there.error();
    return whole ? copyRenamed(src, dst, ops) : copyFile(src, dst, ops);
  }
  switch (there->type) {
    case file::Type::Regular: {
      auto st = ops.Stat(src, file::Links::NoFollow);
      if (st.ok() && st->type == file::Type::Regular && st->size == there->size &&
          sameBytes(src, dst, ops)) {
        return Ok();
      }
      if (there->names == 1 && !whole) return copyFile(src, dst, ops);
      return copyRenamed(src, dst, ops);
    }
    case file::Type::Directory:
      ZV_TRY(ops.RemoveAll(dst));
      break;
    default:
      ZV_TRY(ops.Remove(dst));
      break;
  }
  return whole ? copyRenamed(src, dst, ops) : copyFile(src, dst, ops);
}

// Puts the link of the backup at from/rel back at to/rel, unless a link
// with the same text is there already; whatever else holds the name goes.
Result<void> placeLink(const std::string& from, const std::string& to, const std::string& rel,
                       Way& way, file::Ops& ops) {
  const std::string text = ZV_TRY(ops.ReadLink(path::Join({from, rel})));
  ZV_TRY(way.Clear(rel));
  const std::string dst = path::Join({to, rel});
  auto there = ops.Stat(dst, file::Links::NoFollow);
  if (there.ok()) {
    if (there->type == file::Type::Link) {
      auto held = ops.ReadLink(dst);
      if (held.ok() && *held == text) return Ok();
    }
    ZV_TRY(there->type == file::Type::Directory ? ops.RemoveAll(dst) : ops.Remove(dst));
  } else if (!there.error().isNotExist()) {
    return there.error();
  }
  return ops.Symlink(text, dst);
}

}  // namespace

Error ErrNoBackup() {
  return ui::Fail(ui::Detail::NoBackup).With(Kind::NoBackup);
}

std::string BackupDir(const std::string& dataDir, const std::string& target) {
  return path::Join({dataDir, "backup", digest::Sha256Hex(path::Clean(target)).substr(0, 16)});
}

FileList regularFiles(const std::string& root, file::Ops& ops) {
  FileList list;
  Look found;
  if (auto r = lookInto(root, found, ops); !r.ok()) list.err = r.error();
  list.files = ofType(found, file::Type::Regular);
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
  ZV_TRY(StageBackup(target, backup, ops));
  ZV_TRY(SwapBackup(backup, ops));
  return ops.RemoveAll(AsideDir(backup));
}

std::string StagingDir(const std::string& backup) {
  return backup + ".new";
}

std::string AsideDir(const std::string& backup) {
  return backup + ".old";
}

Result<void> StageBackup(const std::string& target, const std::string& backup, file::Ops& ops,
                         std::size_t lanes, const Look* seen, const DigestRecord* known,
                         SharedFiles* linked) {
  const std::string staging = StagingDir(backup);
  ZV_TRY(ops.RemoveAll(staging));
  std::optional<Look> looked;
  if (seen == nullptr) seen = &looked.emplace(ZV_TRY(LookAt(target, ops)));
  FileList list{.files = ofType(*seen, file::Type::Regular)};
  // Which files the previous backup already holds (read), and each file
  // linked to that one where its folder is made, else copied.
  std::vector<char> reuse(list.files.size()), copies(list.files.size());
  std::vector<std::optional<Shared>> as(list.files.size());
  std::vector<std::optional<Error>> failed(list.files.size());
  auto check = [&](std::size_t i) {
    const std::string& rel = list.files[i];
    Reuse r =
        reusable(path::Join({target, rel}), path::Join({backup, rel}), placeOf(rel), known, ops);
    reuse[i] = r.yes;
    as[i] = std::move(r.as);
  };
  auto one = [&](std::size_t i, bool link) {
    const std::string& rel = list.files[i];
    auto copy = backUpOne(target, backup, staging, rel, link, ops);
    if (!copy.ok()) failed[i] = ui::Around(copy.error(), ui::Detail::BackupOf, {rel});
    copies[i] = copy.ok() && *copy;
  };
  std::set<std::string> made;  // folders of staging that are there
  auto folderOf = [&](std::size_t i) { return path::Dir(path::Join({staging, list.files[i]})); };
  auto make = [&](const std::string& dir) {
    return made.count(dir) != 0 || (ops.MkdirAll(dir, 0755).ok() && made.insert(dir).second);
  };
  if (lanes <= 1) {
    // All the reads, then file by file: its folder when it is linked, the
    // link or the copy; the first failure ends it.
    for (std::size_t i = 0; i < list.files.size(); ++i) check(i);
    for (std::size_t i = 0; i < list.files.size(); ++i) {
      one(i, reuse[i] != 0 && make(folderOf(i)));
      if (failed[i]) return *failed[i];
    }
  } else {
    // The folders first, then each file read and put in place side by side;
    // the first failure in the files' order is told.
    for (std::size_t i = 0; i < list.files.size(); ++i) (void)make(folderOf(i));
    lanes::ForEach(list.files.size(), lanes, [&](std::size_t i) {
      check(i);
      one(i, reuse[i] != 0 && made.count(folderOf(i)) != 0);
    });
    for (std::optional<Error>& e : failed) {
      if (e) return *e;
    }
  }
  std::vector<std::string> copied;
  if (linked != nullptr) linked->clear();
  for (std::size_t i = 0; i < list.files.size(); ++i) {
    if (copies[i] != 0) {
      copied.push_back(list.files[i]);
    } else if (linked != nullptr && as[i]) {
      linked->emplace(placeOf(list.files[i]), std::move(*as[i]));
    }
  }
  // The target's links are kept as links: a restore puts them back as they were.
  for (const std::string& rel : ofType(*seen, file::Type::Link)) {
    auto kept = [&]() -> Result<void> {
      const std::string text = ZV_TRY(ops.ReadLink(path::Join({target, rel})));
      const std::string dst = path::Join({staging, rel});
      ZV_TRY(ops.MkdirAll(path::Dir(dst), 0755));
      return ops.Symlink(text, dst);
    }();
    if (!kept.ok()) return ui::Around(kept.error(), ui::Detail::BackupOf, {rel});
  }
  // An empty target still gets its (empty) backup folder.
  ZV_TRY(ops.MkdirAll(staging, 0755));
  // The overwrite relies on this copy: it is on the disk, files and then
  // folders, before it takes the backup's name, and the name before we return.
  // A file shared with the previous backup was flushed when that was made;
  // the folders that name it are flushed here.
  return ops.SyncTree(staging, copied);
}

Result<void> SwapBackup(const std::string& backup, file::Ops& ops, bool flush) {
  const std::string aside = AsideDir(backup);
  // What an earlier pass that was cut short left aside.
  ZV_TRY(ops.RemoveAll(aside));
  auto moved = ops.Rename(backup, aside);
  if (!moved.ok() && !moved.error().isNotExist()) return moved.error();
  if (auto put = ops.Rename(StagingDir(backup), backup); !put.ok()) {
    if (moved.ok()) (void)ops.Rename(aside, backup);
    return put.error();
  }
  if (!flush) return Ok();
  return ops.SyncDir(path::Dir(backup));
}

Result<Look> LookAt(const std::string& root, file::Ops& ops) {
  Look look;
  ZV_TRY(lookInto(root, look, ops));
  return look;
}

Result<void> Overwrite(const std::string& releaseRoot, const std::string& target, file::Ops& ops) {
  FileList list = regularFiles(releaseRoot, ops);
  if (list.err) return *list.err;
  Way way(target, ops);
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
    if (auto r = place(path::Join({releaseRoot, rel}), target, rel, way, ops); !r.ok()) {
      return r.error().Prefixed(rel + ": ");
    }
  }
  for (const auto& [present, rel] :
       {std::pair{hasSwBuild, kSwBuild}, std::pair{hasManifest, kManifest}}) {
    if (!present) continue;
    if (auto r = place(path::Join({releaseRoot, rel}), target, rel, way, ops); !r.ok()) {
      return r.error().Prefixed(std::string(rel) + ": ");
    }
  }
  return Ok();
}

Result<void> Restore(const std::string& backup, const std::string& target,
                     std::string_view fragment, file::Ops& ops) {
  if (!hasIdentity(backup, fragment, ops)) return ErrNoBackup();
  const Look saved = ZV_TRY(LookAt(backup, ops));
  Look order = saved;
  std::stable_partition(order.begin(), order.end(),
                        [](const FileLook& f) { return f.rel != kManifest; });

  std::optional<Error> first;
  auto remember = [&first](const Result<void>& r) {
    if (!r.ok() && !first) first = r.error();
  };
  Way way(target, ops);
  for (const FileLook& f : order) {
    remember(f.info.type == file::Type::Link
                 ? placeLink(backup, target, f.rel, way, ops)
                 : place(path::Join({backup, f.rel}), target, f.rel, way, ops));
  }

  Look now;
  if (auto r = lookInto(target, now, ops); !r.ok() && !first) first = r.error();
  std::set<std::string> keep;
  for (const FileLook& f : saved) keep.insert(f.rel);
  for (const FileLook& f : now) {
    if (keep.count(f.rel) != 0 || f.rel == state::kStatusFile) continue;
    remember(ops.Remove(path::Join({target, f.rel})));
  }
  if (first) return *first;
  return Ok();
}

}  // namespace zorvent::apply
