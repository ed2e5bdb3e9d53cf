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
#include "base/need.h"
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

// Each needed target's release root, in the work folder that holds them all,
// and for a per-file update each target's record to be (FetchFiles).
struct Roots {
  WorkFolder Work;
  std::vector<std::string> Dirs;
  std::vector<DigestRecord> Records;
};

// Whether the target still looks as it did when its backup was staged.
bool stillLooks(const std::string& target, const Look* staged, file::Ops& ops) {
  if (staged == nullptr) return false;
  auto now = LookAt(target, ops);
  return now.ok() && *now == *staged;
}

// The backups of the folders that need the release, staged on a thread of
// their own while the release is on its way, each with how its folder looked
// first (none when the pass keeps to one lane); and each folder's record of
// its last update, which the backups compare by, and, for a per-file
// release, what each backup shares with the one before.
class StagedBackups {
 public:
  StagedBackups(const std::vector<Outcome*>& needed, const std::string& dataDir,
                const Options& options, bool perFile)
      : looks_(needed.size()),
        records_(needed.size()),
        linked_(perFile ? needed.size() : 0),
        staging_(options.Executor) {
    std::set<std::string> seen;
    for (const Outcome* o : needed) {
      std::string backup = BackupDir(dataDir, o->Dir);
      targets_.push_back(o->Dir);
      // A folder named twice is backed up when it is reached.
      backups_.push_back(seen.insert(backup).second ? std::move(backup) : "");
    }
    auto read = [this, dataDir, ops = options.Files, rehash = options.Rehash](std::size_t i) {
      if (!backups_[i].empty() && !rehash) records_[i] = ReadDigests(dataDir, targets_[i], *ops);
    };
    if (LanesOf(options) == 1) {
      for (std::size_t i = 0; i < backups_.size(); ++i) read(i);
      return;
    }
    staging_.Run([this, read, ops = options.Files, hash = HashLanesOf(options)] {
      for (std::size_t i = 0; i < backups_.size(); ++i) {
        if (backups_[i].empty()) continue;
        read(i);
        auto look = LookAt(targets_[i], *ops);
        if (look.ok() &&
            StageBackup(targets_[i], backups_[i], *ops, hash, &*look, Record(i), Linked(i)).ok()) {
          looks_[i] = std::move(*look);
        }
      }
    });
  }
  StagedBackups(const StagedBackups&) = delete;
  StagedBackups& operator=(const StagedBackups&) = delete;
  ~StagedBackups() { Wait(); }

  void Wait() { (void)staging_.Wait(); }
  // How the i-th folder looked before its backup was staged; null when none was.
  const Look* Of(std::size_t i) const { return looks_[i] ? &*looks_[i] : nullptr; }
  // The i-th folder's record; null when it has none.
  const DigestRecord* Record(std::size_t i) const { return records_[i] ? &*records_[i] : nullptr; }
  // What the i-th folder's backup shares with the one before; null unless
  // the release is per file.
  SharedFiles* Linked(std::size_t i) { return linked_.empty() ? nullptr : &linked_[i]; }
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
  std::vector<std::optional<DigestRecord>> records_;
  std::vector<SharedFiles> linked_;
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
      auto note = [dataDir, notes = fetched->Notes, line = FetchedLine(*fetched),
                   at = options.Clock(), ops = options.Files] {
        for (const std::string& n : notes) state::Note(dataDir, n, at, *ops);
        state::Note(dataDir, line, at, *ops);
      };
      if (noting != nullptr) {
        noting->Run(note);
      } else {
        note();
      }
      return Roots{std::move(fetched->Work), std::move(fetched->Roots),
                   std::move(fetched->Records)};
    }
    state::Note(dataDir, ui::Say(ui::Detail::WholeZipInstead, {fetched.error().text()}),
                options.Clock(), *options.Files);
  }
  Unpacked unpacked = ZV_TRY(FetchRelease(ctx, client, release, dataDir, options));
  return Roots{
      std::move(unpacked.Work), std::vector<std::string>(needed.size(), unpacked.Root), {}};
}

// Writes each folder's status file. With more than one lane they are written
// side by side, each waiting for its own flush, instead of one flush after
// another; a failed write's line goes to the log in the plan's order either way.
void stampAll(const std::vector<Outcome>& plan, const std::string& dataDir,
              const Options& options) {
  const auto now = options.Clock();
  std::vector<Result<void>> written(plan.size(), Ok());
  {
    lanes::Group stamping(options.Executor);
    const bool beside = LanesOf(options) > 1;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const Outcome& o = plan[i];
      if (!o.Result) continue;
      auto stamp = [&o, &slot = written[i], &options, now] {
        slot = state::Stamp(o.Dir, options.Auto, now, *o.Result,
                            o.Result == state::Verdict::Updated ? o.To : o.From,
                            options.UpdaterVersion, *options.Files);
      };
      if (beside) {
        stamping.Run(stamp);
      } else {
        stamp();
      }
    }
    (void)stamping.Wait();
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].Result) state::NoteStatusWrite(written[i], dataDir, now, *options.Files);
  }
}

}  // namespace

Result<std::string> UnpackedVersion(const std::string& root, std::string_view fragment,
                                    file::Ops& ops) {
  auto unpacked = ReadVersion(root, fragment, ops);
  if (!unpacked.ok() || !unpacked->zorvent) {
    return ui::Fail(Kind::Verify, ui::Detail::NoKey);
  }
  return unpacked->version;
}

Result<void> CheckUnpacked(const std::string& root, const std::string& version,
                           std::string_view fragment, file::Ops& ops) {
  const std::string unpacked = ZV_TRY(UnpackedVersion(root, fragment, ops));
  if (unpacked != version) {
    return ui::Fail(Kind::Verify, ui::Detail::OtherVersion, {unpacked, version});
  }
  return Ok();
}

Result<Unpacked> FetchRelease(const Context& ctx, manifest::Client& client,
                              const manifest::ExtRelease& release, const std::string& dataDir,
                              const Options& options) {
  file::Ops& ops = *Needed(options.Files, "apply::Options::Files");
  Unpacked got{.Work = ZV_TRY(WorkFolder::Take(dataDir, ops))};
  const std::string& work = got.Work.path();
  const std::string url =
      ZV_TRY(Needed(options.ResolveFile, "apply::Options::ResolveFile")(release.File));
  const std::string zip = path::Join({work, "ext.zip"});
  ZV_TRY(Download(ctx, client, url, release.Sha256, zip, options.AllowURL, options.Progress, ops));
  std::string root = ZV_TRY(Extract(zip, path::Join({work, "x"}), ops));
  ZV_TRY(CheckUnpacked(root, release.Version, options.Fragment, ops));
  got.Root = std::move(root);
  return got;
}

std::optional<Error> ApplyOne(const std::string& releaseRoot, const std::string& target,
                              const std::string& dataDir, std::string_view fragment, file::Ops& ops,
                              std::string_view os, const Look* staged,
                              const std::function<void(std::string)>& putAside,
                              const DigestRecord* known, SharedFiles* linked) {
  const std::string backup = BackupDir(dataDir, target);
  const std::string staging = StagingDir(backup);
  // The copy the overwrite relies on is staged beside the backup; the backup
  // itself, the version before, stays the rollback point until the overwrite
  // has succeeded.
  if (!stillLooks(target, staged, ops)) {
    if (auto r = StageBackup(target, backup, ops, 1, nullptr, known, linked); !r.ok()) {
      (void)ops.RemoveAll(staging);
      return classify(os, r.error());
    }
  }
  auto held = ReadVersion(staging, fragment, ops);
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
  auto restored = Restore(staging, target, fragment, ops);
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
                          Reinstall reinstall, std::string_view fragment, file::Ops& ops) {
  std::vector<Outcome> plan(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    Outcome& o = plan[i];
    o.Dir = targets[i];
    o.To = std::string(latest);
    auto installed = ReadVersion(targets[i], fragment, ops);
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

namespace {

// Gives every outcome that is already decided its error's kind and its
// status word, and returns the ones that need the release, in plan order.
std::vector<Outcome*> sortOut(std::vector<Outcome>& plan, std::string_view os) {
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
  return needed;
}

// A pass that needs nothing clears what one cut short may have left: its
// work folder, and beside each backup the copy it was making or the backup
// it replaced.
void clearLeftovers(const std::vector<Outcome>& plan, const std::string& dataDir, file::Ops& ops) {
  (void)ops.RemoveAll(path::Join({dataDir, "work"}));
  for (const Outcome& o : plan) {
    if (!o.Result) continue;
    const std::string backup = BackupDir(dataDir, o.Dir);
    (void)ops.RemoveAll(StagingDir(backup));
    (void)ops.RemoveAll(AsideDir(backup));
  }
}

// How each replaced backup goes: on a thread of behind's with more than one
// lane (from the moment it is replaced, while the pass goes on), in place
// with one (empty).
std::function<void(std::string)> putAsideOn(lanes::Group& behind, const Options& options) {
  if (LanesOf(options) <= 1) return {};
  return [&behind, hash = HashLanesOf(options), ops = options.Files](std::string dir) {
    behind.Run([dir = std::move(dir), hash, ops] { (void)RemoveSpread(dir, hash, *ops); });
  };
}

// What the next update need not hash again, once folder i is overwritten:
// the files this update left and those its backup shares with the one before
// (on a thread of behind's with more than one lane).
void noteDigests(std::size_t i, Roots& roots, const std::string& dataDir, const Options& options,
                 StagedBackups& ahead, lanes::Group& behind) {
  if (i >= roots.Records.size() || ahead.Linked(i) == nullptr) return;
  auto note = [dataDir, ops = options.Files,
               record = std::make_shared<DigestRecord>(std::move(roots.Records[i])),
               linked = std::move(*ahead.Linked(i))]() mutable {
    record->backup = BackupEntries(*record, linked);
    (void)WriteDigests(dataDir, *record, *ops);
  };
  if (LanesOf(options) > 1) {
    behind.Run(std::move(note));
  } else {
    note();
  }
}

// Overwrites each needed folder from its root, or gives it the error that
// kept the release away, and its status word.
void applyEach(const std::vector<Outcome*>& needed, Result<Roots>& roots,
               const std::string& dataDir, const Options& options, StagedBackups& ahead,
               const std::function<void(std::string)>& putAside, lanes::Group& behind) {
  for (std::size_t i = 0; i < needed.size(); ++i) {
    Outcome* o = needed[i];
    o->Err = roots.ok()
                 ? ApplyOne(roots->Dirs[i], o->Dir, dataDir, options.Fragment, *options.Files,
                            options.OS, ahead.Of(i), putAside, ahead.Record(i), ahead.Linked(i))
                 : roots.error();
    o->Result = o->Err ? state::AnswerOf(*o->Err).result : state::Verdict::Updated;
    if (!o->Err) noteDigests(i, *roots, dataDir, options, ahead, behind);
  }
}

// The release for the folders that need it: their backups staged (ahead)
// while it comes, what of the work folder they do not need cleared
// (clearing) and how it came noted (noting) beside them, then each folder
// overwritten. The work folder itself goes on a thread of behind's.
void updateNeeded(const Context& ctx, manifest::Client& client, const manifest::ExtRelease& release,
                  const std::vector<Outcome*>& needed, const std::string& dataDir,
                  const Options& options, lanes::Group& behind) {
  const bool wide = LanesOf(options) > 1;
  const std::size_t hash = HashLanesOf(options);
  StagedBackups ahead(needed, dataDir, options, release.FileList.has_value());
  lanes::Group noting(options.Executor), clearing(options.Executor);
  auto roots = fetchRoots(ctx, client, release, needed, dataDir, options, wide ? &noting : nullptr);
  if (roots.ok() && wide) {
    // What of the work folder the roots do not need (the archive, the list,
    // the objects) goes at once.
    clearing.Run([work = roots->Work.path(), dirs = roots->Dirs, hash, ops = options.Files] {
      RemoveAllBut(work, dirs, hash, *ops);
    });
  }
  ahead.Wait();
  if (!roots.ok()) ahead.Drop(*options.Files);
  applyEach(needed, roots, dataDir, options, ahead, putAsideOn(behind, options), behind);
  // Its line comes before any the status files may add.
  (void)noting.Wait();
  (void)clearing.Wait();
  if (roots.ok() && wide) {
    behind.Run([work = std::make_shared<WorkFolder>(std::move(roots->Work)), hash] {
      work->Remove(hash);
    });
  }
}

}  // namespace

std::vector<Outcome> UpdateAll(const Context& ctx, manifest::Client& client,
                               const manifest::ExtRelease& release, std::vector<Outcome> plan,
                               const std::string& dataDir, Options options) {
  if (options.OS.empty()) options.OS = "linux";
  (void)Needed(options.Files, "apply::Options::Files");
  (void)Needed(options.Clock, "apply::Options::Clock");
  (void)Needed(options.ResolveFile, "apply::Options::ResolveFile");
  (void)NeededText(options.Fragment, "apply::Options::Fragment");
  (void)NeededText(options.UpdaterVersion, "apply::Options::UpdaterVersion");
  const std::vector<Outcome*> needed = sortOut(plan, options.OS);
  // What the pass no longer needs goes on its threads while the pass goes
  // on; all of it before the pass returns.
  lanes::Group behind(options.Executor);
  if (needed.empty()) {
    clearLeftovers(plan, dataDir, *options.Files);
  } else {
    updateNeeded(ctx, client, release, needed, dataDir, options, behind);
  }
  stampAll(plan, dataDir, options);
  return plan;
}

}  // namespace zorvent::apply
