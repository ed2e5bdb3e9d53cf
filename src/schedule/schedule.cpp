#include "schedule/schedule.h"

#include "base/file.h"
#include "base/path.h"
#include "base/platform/environment.h"
#include "base/platform/process.h"
#include "base/text.h"
#include "state/datadir.h"
#include "ui/formats.h"

namespace zorvent::schedule {

using namespace internal;

Scheduler New(std::string_view os, std::string_view home, env::Getenv getenv) {
  Scheduler s;
  s.OS = std::string(os);
  s.Home = std::string(home);
  s.Getenv = std::move(getenv);
  s.UID = env::UserID();
  s.Exec = RunProgram;
  s.User = env::UserName();
  return s;
}

Result<void> RunProgram(const std::string& program, const std::vector<std::string>& args) {
  return process::RunChecked(program, args, {.withArgs = true, .maxOutput = 300});
}

namespace internal {

Result<void> removeIfExists(const std::string& p, file::Ops& ops) {
  auto r = ops.Remove(p);
  if (r.ok() || r.error().isNotExist()) return Ok();
  return r;
}

Result<void> writeFile(const std::string& p, std::string_view content, file::Ops& ops) {
  ZV_TRY(ops.MkdirAll(path::Dir(p), 0755));
  return ops.WriteFile(p, content, 0644);
}

// Any failure to read the status counts as absent, including a link whose target is gone.
bool fileExists(const std::string& p, file::Ops& ops) {
  return ops.Stat(p, file::Links::Follow).ok();
}

}  // namespace internal

std::string Scheduler::dataDir() const {
  return state::DataDir(OS, Home, Getenv);
}

std::string Scheduler::domain() const {
  return "gui/" + std::to_string(UID);
}

std::string Scheduler::plistPath() const {
  return path::Join({Home, "Library", "LaunchAgents", kPlist});
}

Result<void> Scheduler::Enable(const std::string& exe) {
  if (OS == "darwin") return macEnable(exe);
  if (OS == "windows") return winEnable(exe);
  if (OS == "linux") return linuxEnable(exe);
  return ui::Fail(ui::Detail::NoScheduler, {OS});
}

Result<void> Scheduler::Disable() {
  if (OS == "darwin") return macDisable();
  if (OS == "windows") return winDisable();
  if (OS == "linux") return linuxDisable();
  // Enable never registers anything on an unknown system, so there is nothing to undo.
  return Ok();
}

// On macOS and Linux the registration file stands for the registration, which is why a failed
// enable tries to delete it; Windows asks the Task Scheduler itself.
bool Scheduler::Enabled() {
  if (OS == "darwin") return fileExists(plistPath(), files());
  if (OS == "windows") return Exec(schtasks(), {"/Query", "/TN", kTaskName}).ok();
  if (OS == "linux") return fileExists(path::Join({unitDir(), kTimerUnit}), files());
  return false;
}

}  // namespace zorvent::schedule
