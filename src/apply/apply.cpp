#include "apply/apply.h"

#include <fmt/format.h>

#include "apply/download.h"
#include "apply/extract.h"
#include "apply/journal.h"
#include "base/file.h"
#include "base/path.h"
#include "state/status.h"

namespace zorvent::apply {
namespace {

// Deletes the work folder when the pass ends, however it ends.
class Cleanup {
 public:
  Cleanup() = default;
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() {
    if (fn) fn();
  }
  std::function<void()> fn;
};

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

}  // namespace

Result<std::string> UnpackedVersion(const std::string& root, file::Ops& ops) {
  auto unpacked = ReadVersion(root, ops);
  if (!unpacked.ok() || !unpacked->zorvent) {
    return Error::Wrap(Kind::Verify, "새 판 manifest.json 에 Zorvent 키가 없음");
  }
  return unpacked->version;
}

zorvent::Result<std::string> fetch(const Context& ctx, manifest::Client& client,
                                   const manifest::ExtRelease& release, const std::string& dataDir,
                                   const Options& options, std::function<void()>& cleanup) {
  const std::string work = path::Join({dataDir, "work"});
  file::Ops& ops = options.Files != nullptr ? *options.Files : file::OS();
  cleanup = [work, &ops] { (void)ops.RemoveAll(work); };
  (void)ops.RemoveAll(work);
  if (auto r = ops.MkdirAll(work, 0755); !r.ok()) {
    return Error::Wrap(Kind::Write, r.error());
  }
  const std::string url = ZV_TRY(options.ResolveFile ? options.ResolveFile(release.File)
                                                     : manifest::ResolveURL(release.File));
  const std::string zip = path::Join({work, "ext.zip"});
  ZV_TRY(Download(ctx, client, url, release.Sha256, zip, options.AllowURL, options.Progress, ops));
  std::string root = ZV_TRY(Extract(zip, path::Join({work, "x"}), ops));
  const std::string version = ZV_TRY(UnpackedVersion(root, ops));
  if (version != release.Version) {
    return Error::Wrap(Kind::Verify, fmt::format("새 판 버전 {} 가 latest.json {} 와 다름", version,
                                                 release.Version));
  }
  return root;
}

std::optional<Error> applyOne(const std::string& releaseRoot, const std::string& target,
                              const std::string& dataDir, file::Ops& ops, std::string_view os) {
  const std::string backup = BackupDir(dataDir, target);
  if (auto r = Backup(target, backup, ops); !r.ok()) return classify(os, r.error());
  auto held = ReadVersion(backup, ops);
  const std::string version = held.ok() ? held->version : "";
  // Nothing of the target changes before the record is on the disk.
  if (auto r = Begin(dataDir, {.Target = target, .Step = Step::Overwrite, .Version = version}, ops);
      !r.ok()) {
    return classify(os, r.error());
  }
  auto over = Overwrite(releaseRoot, target, ops);
  if (over.ok()) {
    Finish(dataDir, target, ops);
    return std::nullopt;
  }
  (void)Begin(dataDir, {.Target = target, .Step = Step::Restore, .Version = version}, ops);
  auto restored = Restore(backup, target, ops);
  if (restored.ok()) {
    Finish(dataDir, target, ops);
    return classify(os, over.error());
  }
  // The record stays: the next run finishes the restore.
  return classify(os, Error::Text(fmt::format("{} (되돌리기도 실패: {})", over.error().text(),
                                              restored.error().text())));
}

std::string ResultOf(const std::optional<Error>& err) {
  if (!err) return "";
  if (err->is(Kind::Verify)) return "verify-failed";
  if (err->is(Kind::Network)) return "network-error";
  if (err->is(Kind::Permission)) return "needs-permission";
  return "write-failed";
}

std::vector<Outcome> UpdateAll(const Context& ctx, manifest::Client& client,
                               const manifest::ExtRelease& release,
                               const std::vector<std::string>& targets, const std::string& dataDir,
                               Options options) {
  if (options.OS.empty()) options.OS = "linux";
  if (!options.Clock) options.Clock = [] { return std::chrono::system_clock::now(); };
  if (!options.ResolveFile) options.ResolveFile = manifest::ResolveURL;
  if (options.Files == nullptr) options.Files = &file::OS();
  const std::string_view os = options.OS;

  std::vector<Outcome> out(targets.size());
  std::vector<std::size_t> needed;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    Outcome& o = out[i];
    o.Dir = targets[i];
    o.To = release.Version;
    auto installed = ReadVersion(targets[i], *options.Files);
    if (!installed.ok()) {
      o.Action = Action::NotZorvent;
      if (installed.error().isNotExist()) continue;
      o.Action = Action::Update;
      o.Err = classify(os, installed.error());
      o.Result = ResultOf(o.Err);
      continue;
    }
    o.From = installed->version;
    o.Action = Decide(installed->version, installed->zorvent, release.Version, options.Force);
    if (o.Action == Action::Update) {
      needed.push_back(i);
    } else if (o.Action == Action::UpToDate || o.Action == Action::Newer) {
      o.Result = "up-to-date";
    }
  }

  Cleanup cleanup;
  if (needed.empty()) {
    // A pass that was cut short may have left its work folder behind.
    (void)options.Files->RemoveAll(path::Join({dataDir, "work"}));
  } else {
    auto root = fetch(ctx, client, release, dataDir, options, cleanup.fn);
    for (std::size_t i : needed) {
      Outcome& o = out[i];
      o.Err = root.ok() ? applyOne(*root, o.Dir, dataDir, *options.Files, os) : root.error();
      o.Result = o.Err ? ResultOf(o.Err) : "updated";
    }
  }

  const auto now = options.Clock();
  for (const Outcome& o : out) {
    if (o.Result.empty()) continue;
    (void)state::Stamp(o.Dir, options.AutoUpdate, now, o.Result,
                       o.Result == "updated" ? o.To : o.From, *options.Files);
  }
  return out;
}

}  // namespace zorvent::apply
