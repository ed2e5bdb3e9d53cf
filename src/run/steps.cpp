#include <fmt/format.h>

#include <optional>

#include "apply/copy.h"
#include "apply/journal.h"
#include "apply/version.h"
#include "consts/consts.h"
#include "run/run.h"
#include "state/bucket.h"
#include "state/log.h"
#include "state/status.h"
#include "ui/formats.h"

namespace zorvent::run::internal {

Result<void> setAuto(const Deps& d, bool on, const std::vector<std::string>& folders,
                     const std::string& dataDir) {
  if (!d.Schedule || !d.Self) {
    return ui::Fail(ui::Detail::NoAuto);
  }
  if (on) {
    auto exe = d.Self->Install();
    if (!exe.ok()) return exe.error();
    ZV_TRY(d.Schedule->Enable(*exe));
  } else {
    ZV_TRY(d.Schedule->Disable());
    ZV_TRY(d.Self->Uninstall());
  }
  for (const auto& dir : folders) {
    auto installed = apply::ReadVersion(dir, consts::IdentityFragment(), *d.Files);
    if (!installed.ok() || !installed->zorvent) continue;
    state::NoteStatusWrite(state::NoteAuto(dir, on ? state::Auto::On : state::Auto::Off,
                                           installed->version, consts::Version(), *d.Files),
                           dataDir, d.Now(), *d.Files);
  }
  state::Note(
      dataDir,
      ui::Say(ui::Detail::AutoLog, {ui::Say(on ? ui::Detail::AutoLogOn : ui::Detail::AutoLogOff)}),
      d.Now(), *d.Files);
  return Ok();
}

std::string autoMsg(ui::Lang lang, bool on) {
  return ui::T(lang, on ? ui::Msg::AutoOn : ui::Msg::AutoOff);
}

ui::Summary rollback(const Deps& d, const std::vector<std::string>& folders,
                     const std::string& dataDir) {
  ui::Summary s;
  s.Rollback = true;
  bool failed = false;
  for (const auto& dir : folders) {
    auto r = apply::Rollback(dir, dataDir, consts::IdentityFragment(), *d.Files);
    if (!r.ok() && r.error().is(Kind::NoBackup)) continue;
    ui::Outcome o;
    o.Dir = dir;
    o.What = ui::Fate::Updated;
    if (!r.ok()) o.Err = r.error();
    auto now = apply::ReadVersion(dir, consts::IdentityFragment(), *d.Files);
    if (now.ok()) o.From = now->version;
    if (!r.ok()) {
      failed = true;
    } else {
      ++s.Restored;
      state::NoteStatusWrite(state::NoteVersion(dir, o.From, *d.Files), dataDir, d.Now(), *d.Files);
    }
    s.Outcomes.push_back(std::move(o));
  }
  s.Code = failed ? Code::Failed : s.Restored == 0 ? Code::NoFolder : Code::OK;
  return s;
}

std::optional<std::string> holdBack(const Deps& d, const Args& a,
                                    const manifest::ExtRelease& release,
                                    const std::vector<apply::Outcome>& plan,
                                    const std::string& dataDir) {
  if (!release.Rollout || !a.Background || !a.Dir.empty() || a.Force) return std::nullopt;
  if (!apply::Offers(plan)) return std::nullopt;
  const std::int64_t percent = manifest::RolloutPercent(*release.Rollout, d.Now());
  const int bucket = state::Bucket(dataDir, d.Draw, *d.Files);
  if (bucket < percent) return std::nullopt;
  return ui::Say(ui::Detail::RolloutHeld, {std::to_string(bucket), std::to_string(percent)});
}

void recover(const Deps& d, const std::string& dataDir) {
  file::Ops& ops = *d.Files;
  for (const apply::Recovered& r : apply::Recover(dataDir, consts::IdentityFragment(), ops)) {
    if (r.Err) {
      state::Note(dataDir, ui::Say(ui::Detail::RecoverFailed, {r.Target, r.Err->text()}), d.Now(),
                  ops);
      continue;
    }
    state::Note(dataDir, ui::Say(ui::Detail::Recovered, {r.Target, r.Version}), d.Now(), ops);
    state::NoteStatusWrite(state::NoteVersion(r.Target, r.Version, ops), dataDir, d.Now(), ops);
  }
}

void migrateTask(const Deps& d, const std::string& dataDir) {
  if (!d.Self || !d.Schedule || !d.Self->NeedsStarter() || !d.Schedule->Enabled()) return;
  auto exe = d.Self->Install();
  auto registered = exe.ok() ? d.Schedule->Enable(*exe) : Result<void>(exe.error());
  state::Note(dataDir,
              registered.ok() ? ui::Say(ui::Detail::TaskMigrated, {*exe})
                              : ui::Say(ui::Detail::TaskMigrateFailed, {registered.error().text()}),
              d.Now(), *d.Files);
}

ui::StatusReport statusReport(const Deps& d, const std::vector<std::string>& folders,
                              const std::string& dataDir) {
  ui::StatusReport r;
  for (const auto& dir : folders) {
    auto installed = apply::ReadVersion(dir, consts::IdentityFragment(), *d.Files);
    if (!installed.ok() || !installed->zorvent) continue;
    ui::StatusReport::Folder f{.Dir = dir, .Version = installed->version};
    if (auto s = state::ReadStatus(dir, *d.Files); s.found) {
      f.Checked = true;
      f.LastCheckAt = s.status.LastCheckAt;
      f.LastResult = s.status.LastResult;
      f.AutoUpdate = s.status.AutoUpdate;
    }
    if (auto b = apply::ReadVersion(apply::BackupDir(dataDir, dir), consts::IdentityFragment(),
                                    *d.Files);
        b.ok() && b->zorvent) {
      f.BackupVersion = b->version;
    }
    r.Folders.push_back(std::move(f));
  }
  if (d.Schedule) r.AutoRegistered = d.Schedule->Enabled();
  if (d.Self) r.InstalledVersion = d.Self->InstalledVersion();
  r.Log = state::LastLogEntries(dataDir, 5, *d.Files);
  return r;
}

// Sleeps only when the newest readable check time among the folders is at most 12 hours old: 6
// hours ago sleeps, 13 does not. Linux returns at once because its timer already has
// RandomizedDelaySec.
void maybeJitter(const Deps& d, const std::vector<std::string>& folders) {
  if (d.OS == "linux") return;
  std::optional<std::chrono::system_clock::time_point> latest;
  for (const auto& dir : folders) {
    auto read = state::ReadStatus(dir, *d.Files);
    if (!read.found) continue;
    auto t = timefmt::ParseRFC3339(read.status.LastCheckAt);
    if (t && (!latest || *t > *latest)) latest = t;
  }
  if (!latest) return;
  if (d.Now() - *latest > std::chrono::hours(12)) return;
  d.Sleep(d.Jitter());
}

void selfUpdate(const Deps& d, const Context& ctx, const std::string& dataDir, const Args& a) {
  if (!a.Background) return;
  if (!d.Self || !d.Self->Installed()) return;
  auto r = d.Self->Update(ctx);
  if (!r.ok()) {
    state::Note(dataDir, ui::Say(ui::Detail::SelfUpdateFailed, {r.error().text()}), d.Now(),
                *d.Files);
  } else if (*r) {
    state::Note(dataDir, ui::Say(ui::Detail::SelfUpdated), d.Now(), *d.Files);
  }
}

}  // namespace zorvent::run::internal
