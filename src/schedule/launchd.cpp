#include "base/path.h"
#include "schedule/schedule.h"

namespace zorvent::schedule {

using namespace internal;

Result<void> Scheduler::macEnable(const std::string& exe) {
  const std::string plist = plistPath();
  ZV_TRY(writeFile(plist, RenderLaunchd(exe, path::Join({dataDir(), "launchd.log"})), files()));
  (void)Exec("/bin/launchctl", {"bootout", domain() + "/" + kLabel});
  Result<void> last = Ok();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    last = Exec("/bin/launchctl", {"bootstrap", domain(), plist});
    if (last.ok()) return Ok();
    Needed(Sleep, "schedule::Scheduler::Sleep")(std::chrono::milliseconds(500 * attempt));
  }
  (void)removeIfExists(plist, files());
  return last;
}

// The bootout result is ignored, so an agent that is not loaded can still be disabled.
Result<void> Scheduler::macDisable() {
  (void)Exec("/bin/launchctl", {"bootout", domain() + "/" + kLabel});
  return removeIfExists(plistPath(), files());
}

}  // namespace zorvent::schedule
