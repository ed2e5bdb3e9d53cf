// The engine's entry point: one update pass over every target folder, from
// one download.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "apply/copy.h"
#include "apply/version.h"
#include "apply/work.h"
#include "base/context.h"
#include "base/error.h"
#include "base/lanes.h"
#include "base/timefmt.h"
#include "manifest/client.h"
#include "manifest/fetch.h"
#include "manifest/manifest.h"
#include "state/status.h"

namespace zorvent::apply {

// What happened to one target.
struct Outcome {
  std::string Dir;
  std::string From;
  std::string To;
  Action Decision = Action::NotZorvent;
  std::optional<Error> Err;
  // What the folder's status file records; none when no file is written.
  std::optional<state::Verdict> Result;
};

// What each target needs, decided once from its manifest.json and the
// release's version: Dir, From, To and Action of every outcome. A manifest
// that cannot be read (other than a missing one) is an update already failed,
// with the read error.
std::vector<Outcome> Plan(const std::vector<std::string>& targets, std::string_view latest,
                          Reinstall reinstall, std::string_view fragment, file::Ops& ops);

// Whether the plan offers the release to a folder that can take it.
bool Offers(const std::vector<Outcome>& plan);

// How a pass runs. Files, Clock and ResolveFile are the caller's to give;
// the other effects have a default, put in when empty.
struct Options {
  // What the status files record about automatic updates.
  state::Auto Auto = state::Auto::Off;
  // The system's name; "linux" when empty.
  std::string OS;
  // The build's identity fragment: what makes a manifest.json ours (of the
  // release, of a backup). Required.
  std::string Fragment;
  // The updater's own version, which the status files record. Required.
  std::string UpdaterVersion;
  // Every read and change the pass makes of files (the target folders, their
  // backups, the data folder, the download).
  file::Ops* Files = nullptr;
  // The time the status files record and the log's lines carry.
  timefmt::Clock Clock;
  // Turns the manifest's file references (the archive, the file list) into
  // URLs: manifest::ResolverAt the release server's origin.
  std::function<Result<std::string>(std::string_view)> ResolveFile;
  // Whether the archive's URL may be fetched; the allowed-host rule when empty.
  manifest::Policy AllowURL;
  // Told how the archive's download goes; nothing when empty.
  manifest::Progress Progress;
  // How many objects of a per-file update are fetched at the same time;
  // kLanes when 0 (LanesOf). With one, the pass's file operations come in
  // one order.
  std::size_t Lanes = 0;
  // With one, every task of the pass (the staged backups, the hashing, the
  // connections made ahead, the object lanes, the removals) runs on the
  // pass's own thread in the order it draws, and the work spread inside a
  // task (hashing, copying, removing) keeps to one lane: however many lanes,
  // one order of operations for each of its seeds (tests). Threads when null.
  lanes::Executor* Executor = nullptr;
  // Whether every file of the folders is read and compared whatever their
  // records of the last update say (a reinstall: a file changed by hand in a
  // way that left its record's entry standing comes back too).
  bool Rehash = false;
};

// One pass over a plan: download and unpack once if any target needs the
// release, back up, overwrite and on failure restore each of them, and write
// every target's status file.
std::vector<Outcome> UpdateAll(const Context& ctx, manifest::Client& client,
                               const manifest::ExtRelease& release, std::vector<Outcome> plan,
                               const std::string& dataDir, Options options);

// Backs up, overwrites and on failure restores one target, with a record of
// the work in progress from the first change of the target to its outcome.
// staged, when not null, is how the target looked before its backup was
// staged (StageBackup) while the release was on its way: that copy becomes
// the backup if the target still looks so, else the backup is made anew.
// The backup it replaces is removed before it returns, or, when putAside is
// given, its folder is handed to that at once, for the caller to remove while
// the rest goes on. A backup made anew compares by known, the target's
// record, and tells linked what it shares (StageBackup).
std::optional<Error> ApplyOne(const std::string& releaseRoot, const std::string& target,
                              const std::string& dataDir, std::string_view fragment, file::Ops& ops,
                              std::string_view os, const Look* staged,
                              const std::function<void(std::string)>& putAside = {},
                              const DigestRecord* known = nullptr, SharedFiles* linked = nullptr);

// The version of an unpacked release at root, which must carry the identity
// fragment.
Result<std::string> UnpackedVersion(const std::string& root, std::string_view fragment,
                                    file::Ops& ops);

// Refuses a release tree at root whose version is not the manifest's.
Result<void> CheckUnpacked(const std::string& root, const std::string& version,
                           std::string_view fragment, file::Ops& ops);

// An unpacked release: its root, inside the work folder that holds it.
struct Unpacked {
  WorkFolder Work;
  std::string Root;
};

// Downloads, checks and unpacks the release into data/work; the work folder
// goes when the result does, or at once on failure.
Result<Unpacked> FetchRelease(const Context& ctx, manifest::Client& client,
                              const manifest::ExtRelease& release, const std::string& dataDir,
                              const Options& options);

}  // namespace zorvent::apply
