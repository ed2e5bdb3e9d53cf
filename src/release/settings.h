// A maker's build settings: every value that makes an updater theirs (keys,
// hosts, the extension's identity), as one CMake initial-cache file that
// `make dist SETTINGS=<file>` builds from, so that no value travels through a
// shell word.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace zorvent::release {

struct Settings {
  std::string BaseURL;       // https://<host>[/<path>], no trailing slash
  std::string DownloadHost;  // the second host releases may come from
  std::vector<std::string> Keys;
  std::string ExtensionID;
  std::string IdentityFragment;
  std::string TeamID;  // macOS code-signing team; may be empty
  // The updater's own version, which its builds carry and its self-update
  // compares; empty leaves the build's default.
  std::string Version;
};

// Whether the values are what the build takes; the error names the option
// (and the build variable) to change.
Result<void> CheckSettings(const Settings& s);

// The initial-cache file: one set() per build variable, each with a comment.
std::string SettingsFile(const Settings& s);

}  // namespace zorvent::release
