// The reload helper a maker adds to the extension: a browser does not reload
// an unpacked extension whose files change on the disk, so the extension
// reloads itself once the updater has put another version in its folder.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"

namespace zorvent::release {

inline constexpr const char* kReloadHelperFile = "zorvent-reload.js";

// The helper's source: it reloads the extension when the folder's
// manifest.json and the updater's status file (zorvent-updater.json) both
// name one version and the running extension is another.
std::string ReloadHelper();

// What the maker adds to the extension for the helper, as printed lines: the
// line for the service worker (classic or module) and the permission.
std::string ReloadHelperLines();

// Writes the helper into dir (never over an existing file) and prints where
// it went and the lines to add.
Result<void> WriteReloadHelper(const std::string& dir, std::ostream& out);

}  // namespace zorvent::release
