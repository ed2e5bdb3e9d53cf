/*
 * Registers the background run as a systemd user timer with its service, and takes both away
 * again.
 */
#include "base/path.h"
#include "schedule/schedule.h"

namespace zorvent::schedule {

using namespace internal;

std::string Scheduler::unitDir() const {
  std::string base = Getenv("XDG_CONFIG_HOME");
  if (base.empty()) base = path::Join({Home, ".config"});
  return path::Join({base, "systemd", "user"});
}

Result<void> Scheduler::linuxEnable(const std::string& exe) {
  const std::string dir = unitDir();
  ZV_TRY(writeFile(path::Join({dir, kServiceUnit}), RenderSystemd(exe), files()));
  ZV_TRY(writeFile(path::Join({dir, kTimerUnit}), kTimerText, files()));
  // Both unit files must be on disk before the reload, and the reload must come before enable, or
  // systemd would not know the new units.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--user", "daemon-reload"},
        std::vector<std::string>{"--user", "enable", "--now", kTimerUnit}}) {
    if (auto r = Exec("systemctl", args); !r.ok()) {
      (void)removeUnits();
      return r;
    }
  }
  return Ok();
}

// The timer goes first because Enabled looks for that file; if its removal fails, the service it
// starts stays too.
Result<void> Scheduler::removeUnits() {
  const std::string dir = unitDir();
  ZV_TRY(removeIfExists(path::Join({dir, kTimerUnit}), files()));
  return removeIfExists(path::Join({dir, kServiceUnit}), files());
}

Result<void> Scheduler::linuxDisable() {
  (void)Exec("systemctl", {"--user", "disable", "--now", kTimerUnit});
  // Runs after the disable call, which needs the timer's [Install] section; only the removal
  // decides the result.
  auto removed = removeUnits();
  (void)Exec("systemctl", {"--user", "daemon-reload"});
  return removed;
}

}  // namespace zorvent::schedule
