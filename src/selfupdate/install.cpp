#include "base/file.h"
#include "base/need.h"
#include "base/path.h"
#include "base/platform/environment.h"
#include "base/platform/process.h"
#include "base/text.h"
#include "consts/consts.h"
#include "selfupdate/selfupdate.h"
#include "state/datadir.h"

namespace zorvent::selfupdate {

using namespace internal;
namespace {

// Any Stat failure counts as absent, not only a missing file.
bool exists(file::Ops& ops, const std::string& p, file::Links links) {
  return ops.Stat(p, links).ok();
}

}  // namespace

Self New(std::string_view os, std::string_view home, env::Getenv getenv,
         std::shared_ptr<manifest::Client> http) {
  Self s;
  s.OS = std::string(os);
  s.Arch = std::string(consts::Arch());
  s.Home = std::string(home);
  s.Getenv = std::move(getenv);
  s.Exe = executablePath;
  s.Exec = runCmd;
  s.HTTP = std::move(http);
  s.Current = std::string(consts::Version());
  s.TeamID = std::string(consts::TeamID());
  s.Starter = process::BackgroundStarter;
  return s;
}

namespace internal {

Result<std::string> executablePath() {
  return process::ExecutablePath();
}

Result<void> runCmd(const std::string& program, const std::vector<std::string>& args) {
  return process::RunChecked(program, args, {});
}

// Links are resolved first, so a link to the installed copy counts as that copy. "/A/x" and "/a/X"
// match on windows and darwin but differ elsewhere.
bool samePath(std::string_view os, const std::string& a, const std::string& b) {
  const std::string x = path::Clean(file::Resolved(a)), y = path::Clean(file::Resolved(b));
  if (os == "windows" || os == "darwin") return text::EqualFoldUnicode(x, y);
  return x == y;
}

// Works on the path text alone: /Apps/X.app/Contents/MacOS/exe gives the parents MacOS and
// Contents, then returns /Apps/X.app.
std::string bundleOf(const std::string& exe) {
  const std::string parent = path::Dir(exe);
  const std::string grand = path::Dir(parent);
  const std::string great = path::Dir(grand);
  if (path::Base(parent) != "MacOS" || path::Base(grand) != "Contents") return "";
  // The size test comes first because size() - 4 would wrap around for a shorter path.
  if (great.size() < 4 || great.compare(great.size() - 4, 4, ".app") != 0) return "";
  return great;
}

}  // namespace internal

std::string Self::DataDir() const {
  return state::DataDir(OS, Home, Getenv);
}

std::string Self::BundlePath() const {
  return path::Join({DataDir(), "Zorvent Updater.app"});
}

std::string Self::StarterExe() const {
  return path::Join({DataDir(), "ZorventUpdaterStart.exe"});
}

std::string Self::InstalledExe() const {
  if (OS == "darwin") return path::Join({BundlePath(), "Contents", "MacOS", "zorvent-updater"});
  if (OS == "windows") return path::Join({DataDir(), "ZorventUpdater.exe"});
  return path::Join({DataDir(), "zorvent-updater"});
}

Result<std::string> Self::current() const {
  auto exe = Exe();
  if (!exe.ok()) return exe.error();
  return file::Resolved(*exe);
}

file::Ops& Self::ops() const {
  return *Needed(Files, "selfupdate::Self::Files");
}

void Self::removeAll(const std::string& p) const {
  (void)ops().RemoveAll(p);
}

bool Self::NeedsStarter() {
  if (OS != "windows" || !Starter || exists(ops(), StarterExe(), file::Links::NoFollow)) {
    return false;
  }
  auto cur = current();
  return cur.ok() && samePath(OS, *cur, InstalledExe()) && Starter().has_value();
}

// Links are followed, so a link whose target is gone counts as not installed.
bool Self::Installed() {
  return exists(ops(), InstalledExe(), file::Links::Follow);
}

// A missing copy and a failed run both give "", so a caller cannot tell them apart.
std::string Self::InstalledVersion() {
  if (!Installed()) return "";
  process::Output out = process::Run(InstalledExe(), {"--version"}, process::Streams::StdoutOnly);
  if (out.err) return "";
  return std::string(text::TrimSpace(out.combined));
}

Result<std::string> Self::Install() {
  const std::string installed = InstalledExe();
  auto cur = current();
  if (!cur.ok()) return cur.error();
  if (!samePath(OS, *cur, installed)) {
    if (const std::string bundle = OS == "darwin" ? bundleOf(*cur) : ""; !bundle.empty()) {
      ZV_TRY(installBundle(bundle));
      return installed;
    }
    ZV_TRY(CopyExe(*cur, installed, OS));
  }
  // On Windows the task starts the starter, which starts the copy without a
  // console window: a console program that the task started itself would
  // get a window of its own.
  if (OS == "windows" && Starter) {
    if (auto bytes = Starter()) {
      ZV_TRY(installStarter(*bytes));
      return StarterExe();
    }
  }
  return installed;
}

Result<void> Self::installStarter(const std::string& bytes) {
  file::Ops& fs = ops();
  const std::string target = StarterExe();
  const std::string incoming = target + ".new";
  auto opened = fs.Open(
      incoming, {.access = file::Access::Write, .create = file::Create::Truncate, .perm = 0755});
  if (!opened.ok()) return opened.error();
  file::Handle dst = std::move(*opened);
  auto written = dst.Write(bytes);
  std::optional<Error> failed;
  if (!written.ok()) failed = written.error();
  if (!failed) {
    if (auto s = dst.Sync(); !s.ok()) failed = s.error();
  }
  if (auto c = dst.Close(); !c.ok() && !failed) failed = c.error();
  if (failed) {
    (void)fs.Remove(incoming);
    return *failed;
  }
  // The task may be running it: the one in place is renamed aside first.
  return swapIn(incoming, target);
}

// Copying to ".new" leaves the installed bundle untouched if ditto fails. Removing the quarantine
// mark is optional: a failing xattr does not stop the install.
Result<void> Self::installBundle(const std::string& bundle) {
  const std::string target = BundlePath();
  const std::string incoming = target + ".new";
  // ditto merges into an existing folder, so a left-over would mix old files with new ones.
  removeAll(incoming);
  ZV_TRY(ops().MkdirAll(path::Dir(target), 0755));
  if (auto r = Exec("/usr/bin/ditto", {bundle, incoming}); !r.ok()) {
    removeAll(incoming);
    return r;
  }
  (void)Exec("/usr/bin/xattr", {"-dr", "com.apple.quarantine", incoming});
  return SwapDir(incoming, target);
}

Result<void> Self::SwapDir(const std::string& incoming, const std::string& target) {
  return swapIn(incoming, target);
}

// Both moves are renames, so incoming must be on the target's file system. Between them no copy is
// in place, which is the state CleanOld repairs.
Result<void> Self::swapIn(const std::string& incoming, const std::string& target) {
  const std::string outgoing = target + ".old";
  // A folder still at ".old" could make the first rename fail.
  removeAll(outgoing);
  // Links are not followed, so even a dangling link at target is moved aside.
  const bool existed = exists(ops(), target, file::Links::NoFollow);
  if (existed) {
    if (auto r = ops().Rename(target, outgoing); !r.ok()) {
      removeAll(incoming);
      return r;
    }
  }
  if (auto r = ops().Rename(incoming, target); !r.ok()) {
    // The caller gets the error of the failed move, whether or not this put-back works.
    if (existed) (void)ops().Rename(outgoing, target);
    removeAll(incoming);
    return r;
  }
  removeAll(outgoing);
  return Ok();
}

// Errors are gathered in failed and not returned at once, so the target handle is closed and the
// partial ".new" file removed in one place. The first error is the one reported.
Result<void> Self::CopyExe(const std::string& source, const std::string& target,
                           std::string_view os) {
  file::Ops& fs = ops();
  ZV_TRY(fs.MkdirAll(path::Dir(target), 0755));
  file::Handle src = ZV_TRY(fs.Open(source, {}));
  const std::string incoming = target + ".new";
  auto opened = fs.Open(
      incoming, {.access = file::Access::Write, .create = file::Create::Truncate, .perm = 0755});
  if (!opened.ok()) return opened.error();
  file::Handle dst = std::move(*opened);
  std::optional<Error> failed;
  char buf[65536];
  for (;;) {
    auto n = src.Read(buf, sizeof buf);
    if (!n.ok()) {
      failed = n.error();
      break;
    }
    if (*n == 0) break;
    if (auto w = dst.Write(std::string_view(buf, *n)); !w.ok()) {
      failed = w.error();
      break;
    }
  }
  // On stable storage before it can take the installed copy's name.
  if (!failed) {
    if (auto s = dst.Sync(); !s.ok()) failed = s.error();
  }
  // Closing can itself report a failed write, so its result counts too.
  if (auto c = dst.Close(); !c.ok() && !failed) failed = c.error();
  if (!failed) {
    // The mode given at open is narrowed by the umask and has no effect on a file that already
    // existed, so it is set again.
    if (auto c = fs.Chmod(incoming, 0755); !c.ok()) failed = c.error();
  }
  if (failed) {
    (void)fs.Remove(incoming);
    return *failed;
  }
  return replaceFile(incoming, target, os);
}

Result<void> Self::replaceFile(const std::string& incoming, const std::string& target,
                               std::string_view os) {
  // A running executable cannot be replaced in one step on Windows.
  if (os != "windows") return ops().Rename(incoming, target);
  return swapIn(incoming, target);
}

void Self::CleanOld() {
  const std::string unit = OS == "darwin" ? BundlePath() : InstalledExe();
  // A swap that stopped between moving the installed copy aside and moving
  // the new one in left no copy in place: the previous one goes back first.
  auto now = ops().Stat(unit, file::Links::NoFollow);
  if (!now.ok() && now.error().isNotExist() &&
      exists(ops(), unit + ".old", file::Links::NoFollow)) {
    (void)ops().Rename(unit + ".old", unit);
  }
  removeAll(unit + ".old");
  removeAll(unit + ".new");
  if (OS == "windows") {
    removeAll(StarterExe() + ".old");
    removeAll(StarterExe() + ".new");
  }
}

Result<void> Self::Uninstall() {
  CleanOld();
  if (OS == "darwin") return ops().RemoveAll(BundlePath());
  if (OS == "windows") ZV_TRY(removeExe(StarterExe()));
  return removeExe(InstalledExe());
}

Result<void> Self::removeExe(const std::string& exe) {
  auto removed = ops().Remove(exe);
  if (removed.ok() || removed.error().isNotExist()) return Ok();
  if (OS == "windows" && ops().Rename(exe, exe + ".old").ok()) return Ok();
  return removed;
}

}  // namespace zorvent::selfupdate
