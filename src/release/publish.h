// Putting a release where users fetch it, in the one order that never shows
// them a manifest whose files are not there yet: everything a manifest
// names first (archives, builds, per-file objects), then the file lists, then
// each manifest together with its signature.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace zorvent::release {

// One step of a publication: files (relative to the site, "/"-separated)
// that go up in it, and the cache header their host should send.
struct Step {
  std::string what;
  std::vector<std::string> files;
  std::string cacheControl;
};

// The steps for the site folder (what `extension --out` and `updater --out`
// wrote, and any archive or build put beside them). Every manifest in it must
// verify against its signature with keys, or nothing is published.
Result<std::vector<Step>> PublishOrder(const std::string& site,
                                       const std::vector<std::string>& keys);

// Copies the site into the served folder to, step by step: each file through
// a temporary name and a rename in its own folder, flushed first; a
// manifest's two files are both written before either is renamed, so the
// pair changes within moments. Nothing in to is removed (old objects stay
// for updaters still on an older list); a file already there with the same
// bytes is left as it is.
Result<void> PublishTo(const std::vector<Step>& steps, const std::string& site,
                       const std::string& to, std::ostream& out);

// The same steps, numbered, for a host the toolkit cannot write to.
std::string PlanText(const std::vector<Step>& steps);

}  // namespace zorvent::release
