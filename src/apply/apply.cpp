#include "apply/apply.h"

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "apply/download.h"
#include "apply/extract.h"
#include "apply/files.h"
#include "apply/journal.h"
#include "base/file.h"
#include "base/lanes.h"
#include "base/path.h"
#include "state/answer.h"
#include "state/log.h"
#include "state/status.h"
#include "ui/formats.h"

namespace zorvent::apply {
namespace {

// The error made to carry a kind: Permission for refused access on "darwin",
// Write for every other unkinded failure.
std::optional<Error> classify(std::string_view os, const std::optional<Error>& err) {
  if (!err) return std::nullopt;
  for (Kind k : {Kind::Write, Kind::Permission, Kind::Verify, Kind::Network}) {
    if (err->is(k)) return err;
  }
  if (os == "darwin" && err->cause() == std::errc::permission_denied) {
    return Error::Wrap(Kind::Permission, *err);
  }
  return Error::Wrap(Kind::Write, *err);
}

// Each needed target's release root, in the work folder that holds them all.
struct Roots {
  WorkFolder Work;
  std::vector<std::string> Dirs;
};

// Whether the target still looks as it did when its backup was staged.
bool stillLooks(const std::string& target, const Look* staged, file::Ops& ops) {
  if (staged == nullptr) return false;
  auto now = LookAt(target, ops);
  return now.ok() && *now == *staged;
}

// The backups of the folders that need the release, staged on a thread of
// their own while the release is on its way, each with how its folder looked
// first. None when the pass keeps to one lane.
class Ahead {
 public:
  Ahead(const std::vector<Outcome*>& needed, const std::string& dataDir, const Options& options)
      : looks_(needed.size()), staging_(options.Executor) {
    if (LanesOf(options) == 1) return;
    std::set<std::string> seen;
    for (const Outcome* o : needed) {
      std::string backup = BackupDir(dataDir, o->Dir);
      targets_.push_back(o->Dir);
      // A folder named twice is backed up when it is reached.
      backups_.push_back(seen.insert(backup).second ? std::move(backup) : "");
    }
    staging_.Run([this, ops = options.Files, hash = HashLanesOf(options)] {
      for (std::size_t i = 0; i < backups_.size(); ++i) {
        if (backups_[i].empty()) continue;
        auto look = LookAt(targets_[i], *ops);
        if (look.ok() && StageBackup(targets_[i], backups_[i], *ops, hash, &*look).ok()) {
          looks_[i] = std::move(*look);
        }
      }
    });
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;
  ~Ahead() { Wait(); }

  void Wait() { (void)staging_.Wait(); }
  // How the i-th folder looked before its backup was staged; null when none was.
  const Look* Of(std::size_t i) const { return looks_[i] ? &*looks_[i] : nullptr; }
  // Removes the staged copies, for a pass whose release never came.
  void Drop(file::Ops& ops) {
    Wait();
    for (const std::string& backup : backups_) {
      if (!backup.empty()) (void)ops.RemoveAll(StagingDir(backup));
    }
    looks_.assign(looks_.size(), std::nullopt);
  }

 private:
  std::vector<std::string> targets_, backups_;
  std::vector<std::optional<Look>> looks_;
  lanes::Group staging_;
};

// The roots: built file by file when the release is published so and that
// works out, else unpacked once from the archive. The line that tells how a
// per-file release came is written on a thread of noting's when given.
Result<Roots> fetchRoots(const Context& ctx, manifest::Client& client,
                         const manifest::ExtRelease& release, const std::vector<Outcome*>& needed,
                         const std::string& dataDir, const Options& options, lanes::Group* noting) {
  if (release.FileList) {
    std::vector<std::string> dirs;
    for (const Outcome* o : needed) dirs.push_back(o->Dir);
    auto fetched = FetchFiles(ctx, client, release, dirs, dataDir, options);
    if (fetched.ok()) {
      auto note = [dataDir, line = FetchedLine(*fetched), at = options.Clock(),
                   ops = options.Files] { state::Note(dataDir, line, at, *ops); };
      if (noting != nullptr) {
        noting->Run(note);
      } else {
        note();
      }
      return Roots{std::move(fetched->Work), std::move(fetched->Roots)};
    }
    state::Note(dataDir, ui::Say(ui::Detail::WholeZipInstead, {fetched.error().text()}),
                options.Clock(), *options.Files);
  }
  Unpacked unpacked = ZV_TRY(FetchRelease(ctx, client, release, dataDir, options));
  return Roots{std::move(unpacked.Work), std::vector<std::string>(needed.size(), unpacked.Root)};
}

}  // namespace

Result<std::string> UnpackedVersion(const std::string& root, file::Ops& ops) {
  auto unpacked = ReadVersion(root, ops);
  if (!unpacked.ok() || !unpacked->zorvent) {
    return ui::Fail(Kind::Verify, ui::Detail::NoKey);
  }
  return unpacked->version;
}

Result<void> CheckUnpacked(const std::string& root, const std::string& version, file::Ops& ops) {
  const std::string unpacked = ZV_TRY(UnpackedVersion(root, ops));
  if (unpacked != version) {
    return ui::Fail(Kind::Verify, ui::Detail::OtherVersion, {unpacked, version});
  }
  return Ok();
}

Result<Unpacked> FetchRelease(const Context& ctx, manifest::Client& client,
                              const manifest::ExtRelease& release, const std::string& dataDir,
                              const Options& options) {
  file::Ops& ops = options.Files != nullptr ? *options.Files : file::OS();
  Unpacked got{.Work = ZV_TRY(WorkFolder::Take(dataDir, ops))};
  const std::string& work = got.Work.path();
  const std::string url = ZV_TRY(options.ResolveFile ? options.ResolveFile(release.File)
                                                     : manifest::ResolveURL(release.File));
  const std::string zip = path::Join({work, "ext.zip"});
  ZV_TRY(Download(ctx, client, url, release.Sha256, zip, options.AllowURL, options.Progress, ops));
  std::string root = ZV_TRY(Extract(zip, path::Join({work, "x"}), ops));
  ZV_TRY(CheckUnpacked(root, release.Version, ops));
  got.Root = std::move(root);
  return got;
}

std::optional<Error> ApplyOne(const std::string& releaseRoot, const std::string& target,
                              const std::string& dataDir, file::Ops& ops, std::string_view os,
                              const Look* staged,
                              const std::function<void(std::string)>& putAside) {
  const std::string backup = BackupDir(dataDir, target);
  const std::string staging = StagingDir(backup);
  // The copy the overwrite relies on is staged beside the backup; the backup
  // itself, the version before, stays the rollback point until the overwrite
  // has succeeded.
  if (!stillLooks(target, staged, ops)) {
    if (auto r = StageBackup(target, backup, ops); !r.ok()) {
      (void)ops.RemoveAll(staging);
      return classify(os, r.error());
    }
  }
  auto held = ReadVersion(staging, ops);
  const std::string version = held.ok() ? held->version : "";
  const Pending overwrite{
      .Target = target, .Step = Step::Overwrite, .Version = version, .Staged = true};
  // Nothing of the target changes before the record is on the disk.
  if (auto r = Begin(dataDir, overwrite, ops); !r.ok()) {
    // The record may have reached its name all the same; the staged copy
    // goes only once no record can lead a recovery to it.
    if (Finish(dataDir, target, ops)) (void)ops.RemoveAll(staging);
    return classify(os, r.error());
  }
  // The update is done once the staged copy is the backup; the record goes
  // after that (a recovery in between finds the copy under the backup's name).
  auto over = Overwrite(releaseRoot, target, ops);
  if (over.ok()) over = SwapBackup(backup, ops);
  if (over.ok()) {
    if (putAside) {
      putAside(AsideDir(backup));
    } else {
      (void)ops.RemoveAll(AsideDir(backup));
    }
    Finish(dataDir, target, ops);
    return std::nullopt;
  }
  Pending restore = overwrite;
  restore.Step = Step::Restore;
  (void)Begin(dataDir, restore, ops);
  auto restored = Restore(staging, target, ops);
  if (restored.ok()) {
    Finish(dataDir, target, ops);
    (void)ops.RemoveAll(staging);
    return classify(os, over.error());
  }
  // The record and the staged copy stay: the next run finishes the restore.
  return classify(os, ui::Fail(ui::Detail::RestoreFailedToo,
                               {over.error().text(), restored.error().text()}))
      ->With(Kind::Unrestored);
}

std::vector<Outcome> Plan(const std::vector<std::string>& targets, std::string_view latest,
                          Reinstall reinstall, file::Ops& ops) {
  std::vector<Outcome> plan(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    Outcome& o = plan[i];
    o.Dir = targets[i];
    o.To = std::string(latest);
    auto installed = ReadVersion(targets[i], ops);
    if (!installed.ok()) {
      if (installed.error().isNotExist()) continue;
      o.Decision = Action::Update;
      o.Err = installed.error();
      continue;
    }
    o.From = installed->version;
    o.Decision = Decide(installed->version, installed->zorvent, latest, reinstall);
  }
  return plan;
}

bool Offers(const std::vector<Outcome>& plan) {
  for (const Outcome& o : plan) {
    if (o.Decision == Action::Update && !o.Err) return true;
  }
  return false;
}

std::vector<Outcome> UpdateAll(const Context& ctx, manifest::Client& client,
                               const manifest::ExtRelease& release, std::vector<Outcome> plan,
                               const std::string& dataDir, Options options) {
  if (options.OS.empty()) options.OS = "linux";
  if (!options.Clock) options.Clock = [] { return std::chrono::system_clock::now(); };
  if (!options.ResolveFile) options.ResolveFile = manifest::ResolveURL;
  if (options.Files == nullptr) options.Files = &file::OS();
  const std::string_view os = options.OS;

  std::vector<Outcome*> needed;
  for (Outcome& o : plan) {
    if (o.Err) {
      o.Err = classify(os, o.Err);
      o.Result = state::AnswerOf(*o.Err).result;
    } else if (o.Decision == Action::Update) {
      needed.push_back(&o);
    } else if (o.Decision == Action::UpToDate || o.Decision == Action::Newer) {
      o.Result = state::Verdict::UpToDate;
    }
  }

  // With more than one lane, what the pass no longer needs goes on threads
  // of its own while it goes on: each backup replaced, from the moment it is,
  // and the work folder once every folder is done. All before it returns.
  const bool wide = LanesOf(options) > 1;
  lanes::Group behind(options.Executor);
  const std::size_t hash = HashLanesOf(options);
  std::function<void(std::string)> putAside;
  if (wide) {
    putAside = [&behind, hash, ops = options.Files](std::string dir) {
      behind.Run([dir = std::move(dir), hash, ops] { (void)RemoveSpread(dir, hash, *ops); });
    };
  }
  if (needed.empty()) {
    // A pass that was cut short may have left its work folder behind, and
    // beside a backup the copy it was making or the backup it replaced.
    (void)options.Files->RemoveAll(path::Join({dataDir, "work"}));
    for (const Outcome& o : plan) {
      if (!o.Result) continue;
      const std::string backup = BackupDir(dataDir, o.Dir);
      (void)options.Files->RemoveAll(StagingDir(backup));
      (void)options.Files->RemoveAll(AsideDir(backup));
    }
  } else {
    Ahead ahead(needed, dataDir, options);
    lanes::Group noting(options.Executor), clearing(options.Executor);
    auto roots =
        fetchRoots(ctx, client, release, needed, dataDir, options, wide ? &noting : nullptr);
    if (roots.ok() && wide) {
      // What of the work folder the roots do not need (the archive, the list,
      // the objects) goes at once.
      clearing.Run([work = roots->Work.path(), dirs = roots->Dirs, hash, ops = options.Files] {
        RemoveAllBut(work, dirs, hash, *ops);
      });
    }
    ahead.Wait();
    if (!roots.ok()) ahead.Drop(*options.Files);
    for (std::size_t i = 0; i < needed.size(); ++i) {
      Outcome* o = needed[i];
      o->Err = roots.ok() ? ApplyOne(roots->Dirs[i], o->Dir, dataDir, *options.Files, os,
                                     ahead.Of(i), putAside)
                          : roots.error();
      o->Result = o->Err ? state::AnswerOf(*o->Err).result : state::Verdict::Updated;
    }
    // Its line comes before any the status files may add.
    (void)noting.Wait();
    (void)clearing.Wait();
    if (roots.ok() && wide) {
      behind.Run([work = std::make_shared<WorkFolder>(std::move(roots->Work)), hash] {
        work->Remove(hash);
      });
    }
  }

  const auto now = options.Clock();
  for (const Outcome& o : plan) {
    if (!o.Result) continue;
    state::NoteStatusWrite(
        state::Stamp(o.Dir, options.Auto, now, *o.Result,
                     o.Result == state::Verdict::Updated ? o.To : o.From, *options.Files),
        dataDir, now, *options.Files);
  }
  return plan;
}

}  // namespace zorvent::apply
