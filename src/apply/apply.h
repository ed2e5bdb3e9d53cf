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
#include "manifest/fetch.h"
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

// How a pass runs. Every effect has a default, put in when empty.
struct Options {
  // Reinstall even a folder that holds the same version.
  bool Force = false;
  // What the status files record about automatic updates.
  bool AutoUpdate = false;
  // The system's name; "linux" when empty.
  std::string OS;
  // Every read and change the pass makes of files (the target folders, their
  // backups, the data folder, the download); the platform's when null.
  file::Ops* Files = nullptr;
  // The time the status files record; the system clock when empty.
  timefmt::Clock Clock;
  // Turns the manifest's file reference into a URL; manifest::ResolveURL when empty.
  std::function<Result<std::string>(std::string_view)> ResolveFile;
  // Whether the archive's URL may be fetched; the allowed-host rule when empty.
  manifest::Policy AllowURL;
  // Told how the archive's download goes; nothing when empty.
  manifest::Progress Progress;
};

// One pass: decide per target, download and unpack once if any target needs
// the release, back up, overwrite and on failure restore each of them, and
// write every target's status file.
std::vector<Outcome> UpdateAll(const Context& ctx, manifest::Client& client,
                               const manifest::ExtRelease& release,
                               const std::vector<std::string>& targets, const std::string& dataDir,
                               Options options);

// The result word of a failure: "", "verify-failed", "network-error",
// "needs-permission" or "write-failed".
std::string ResultOf(const std::optional<Error>& err);

// Backs up, overwrites and on failure restores one target, with a record of
// the work in progress from the first change of the target to its outcome.
std::optional<Error> applyOne(const std::string& releaseRoot, const std::string& target,
                              const std::string& dataDir, file::Ops& ops, std::string_view os);

// The version of an unpacked release at root, which must carry the identity
// fragment.
Result<std::string> UnpackedVersion(const std::string& root, file::Ops& ops = file::OS());

// Downloads, checks and unpacks the release into data/work; returns the
// release root. cleanup deletes the work folder and is set on every way out.
Result<std::string> fetch(const Context& ctx, manifest::Client& client,
                          const manifest::ExtRelease& release, const std::string& dataDir,
                          const Options& options, std::function<void()>& cleanup);

}  // namespace zorvent::apply
