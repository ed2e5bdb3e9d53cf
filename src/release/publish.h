// Putting a release where users fetch it, in the one order that never shows
// them a manifest whose files are not there yet: everything a manifest
// names first (archives, builds, per-file objects), then the file lists, then
// each manifest together with its signature.
#pragma once

#include <chrono>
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

// What a publication must hold before anything goes live.
struct SiteRules {
  std::chrono::system_clock::time_point now;
  // A manifest whose expiry lies before now + margin is refused; one in the
  // past always is.
  std::chrono::seconds margin;
  // Whether a version lower than the live one may replace it.
  bool replaceNewer = false;
};

// Checks the release in site against what users would fetch once it is
// published over live (the served folder; empty when the toolkit cannot see
// it): every file a manifest names (the archive, the file list and each of
// its objects, each updater build) is in site or already in live with the
// size and SHA-256 the manifest states; no manifest expires within the
// margin; no manifest's version is lower than the live one's unless allowed.
// The error names every file and document that fails, one per line.
Result<void> CheckSite(const std::string& site, const std::string& live, const SiteRules& rules);

// The file a URL names inside the served folder (the folder served as
// <base URL>/downloads/), "/"-separated; an error when it lies elsewhere.
Result<std::string> ServedPath(const std::string& url);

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
