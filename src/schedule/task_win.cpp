#include "base/path.h"
#include "schedule/schedule.h"

namespace zorvent::schedule {

using namespace internal;

std::string Scheduler::schtasks() const {
  std::string root = Getenv("SystemRoot");
  if (root.empty()) root = "C:\\Windows";
  return path::Join({root, "System32", "schtasks.exe"});
}

Result<void> Scheduler::winEnable(const std::string& exe) {
  const std::string xml = path::Join({dataDir(), "task.xml"});
  const auto now = Needed(Now, "schedule::Scheduler::Now")();
  ZV_TRY(writeFile(xml, utf16LE(RenderWindowsTask(exe, User, now)), files()));
  auto created = Exec(schtasks(), {"/Create", "/F", "/TN", kTaskName, "/XML", xml});
  (void)removeIfExists(xml, files());
  return created;
}

Result<void> Scheduler::winDisable() {
  // Deleting a task that does not exist is an error for schtasks.
  if (!Enabled()) return Ok();
  return Exec(schtasks(), {"/Delete", "/F", "/TN", kTaskName});
}

}  // namespace zorvent::schedule
