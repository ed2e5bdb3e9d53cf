// What a user's updater would see of the live release right now.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "base/code.h"
#include "base/context.h"
#include "manifest/client.h"
#include "manifest/manifest.h"

namespace zorvent::release {

// Fetches and verifies latest.json and updater.json from origin with keys,
// downloads the archive and every platform build with the updater's limits
// and checks their digests and contents, all inside scratch. Prints one line
// per item, "<item>: OK ..." or the reason an updater would refuse it, and
// gives the code an updater run would end with (2 verification, 6 network).
// A document's expiry and rollout are shown; one that expires within a week
// (or has, judged at now) gets a warning line.
// latest.json is required; updater.json only for updating the updater itself:
// its absence (404) is a line of its own and no failure, unless required.
enum class UpdaterDoc { Optional, Required };
Code Check(const Context& ctx, manifest::Client& client, const std::string& origin,
           const manifest::Trust& trust, const std::string& scratch,
           std::chrono::system_clock::time_point now, std::ostream& out,
           UpdaterDoc updaterDoc = UpdaterDoc::Optional);

}  // namespace zorvent::release
