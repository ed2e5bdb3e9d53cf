// The engine's entry point: one update pass over every target folder, from
// one download.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "apply/copy.h"
#include "apply/version.h"
#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "manifest/client.h"
#include "manifest/manifest.h"

namespace zorvent::apply {

// What happened to one target.
struct Outcome {
  std::string Dir;
  std::string From;
  std::string To;
  apply::Action Action = apply::Action::NotZorvent;
  std::optional<Error> Err;
  std::string Result;  // the status file's result word; empty when none is written
};

// Turns the manifest's file reference into a URL. Tests replace it; the
// default is manifest::ResolveURL.
extern std::function<zorvent::Result<std::string>(std::string_view)> resolveFile;

// One pass: decide per target, download and unpack once if any target needs
// the release, back up, overwrite and on failure restore each of them, and
// write every target's status file. writer may be null (the platform's
// writer), clock empty (the system clock), os empty ("linux").
std::vector<Outcome> UpdateAll(const Context& ctx, manifest::Client& client,
                               const manifest::ExtRelease& release,
                               const std::vector<std::string>& targets, const std::string& dataDir,
                               bool force, FS* writer, timefmt::Clock clock, bool autoUpdate,
                               std::string_view os);

// The result word of a failure: "", "verify-failed", "network-error",
// "needs-permission" or "write-failed".
std::string ResultOf(const std::optional<Error>& err);

// The error made to carry a kind: Permission for refused access on "darwin",
// Write for every other unkinded failure.
std::optional<Error> classify(std::string_view os, const std::optional<Error>& err);

// Downloads, checks and unpacks the release into data/work; returns the
// release root. cleanup deletes the work folder and is set on every way out.
zorvent::Result<std::string> fetch(const Context& ctx, manifest::Client& client,
                                   const manifest::ExtRelease& release, const std::string& dataDir,
                                   std::function<void()>& cleanup);

// Backs up, overwrites and on failure restores one target.
std::optional<Error> applyOne(const std::string& releaseRoot, const std::string& target,
                              const std::string& dataDir, FS* writer, std::string_view os);

}  // namespace zorvent::apply
