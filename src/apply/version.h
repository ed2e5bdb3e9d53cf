// Which version a folder holds, whether it is ours, and what to do with it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/version.h"

namespace zorvent::apply {

enum class Action : int { Update = 0, UpToDate = 1, Newer = 2, NotZorvent = 3 };

// "update", "up-to-date", "newer", "not-zorvent".
std::string_view String(Action a);

struct Installed {
  std::string version;
  bool zorvent = false;
};

// Reads the folder's manifest.json; it is ours when it carries fragment (the
// build's identity fragment, never empty). The read error is returned
// unchanged, so callers can tell a missing file from other failures.
Result<Installed> ReadVersion(const std::string& dir, std::string_view fragment, file::Ops& ops);

// The same judgement over manifest bytes already read: the identity fragment
// decides whether it is ours; a JSON fault only leaves the version empty.
Installed VersionOf(std::string_view manifest, std::string_view fragment);

// The version order of version::Compare.
inline int CompareVersions(std::string_view a, std::string_view b) {
  return version::Compare(a, b);
}

// Whether a Zorvent folder that already holds the latest version, or a newer
// one, gets the release again (--force).
enum class Reinstall { No, Yes };

Action Decide(std::string_view installed, bool zorvent, std::string_view latest,
              Reinstall reinstall);

}  // namespace zorvent::apply
