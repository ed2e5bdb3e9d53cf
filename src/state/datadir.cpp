/*
 * Builds the data folder's path from the system name, home folder and environment, without
 * touching the disk.
 */
#include "state/datadir.h"

#include "base/path.h"

namespace zorvent::state {

std::string DataDir(std::string_view os, std::string_view home, const Getenv& getenv) {
  if (os == "darwin") {
    return path::Clean(path::Join({home, "Library", "Application Support", "Zorvent"}));
  }
  if (os == "windows") {
    std::string base = getenv("LOCALAPPDATA");
    if (base.empty()) base = path::Join({home, "AppData", "Local"});
    return path::Clean(path::Join({base, "Zorvent", "Updater"}));
  }
  std::string base = getenv("XDG_DATA_HOME");
  // With home /home/a and XDG_DATA_HOME empty, the result is /home/a/.local/share/zorvent/updater.
  if (base.empty()) base = path::Join({home, ".local", "share"});
  return path::Clean(path::Join({base, "zorvent", "updater"}));
}

}  // namespace zorvent::state
