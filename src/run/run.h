// The run driver: one run of the updater from its arguments to its result
// code, with every platform effect reached through the dependency record.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apply/apply.h"
#include "base/code.h"
#include "base/context.h"
#include "base/error.h"
#include "base/platform/environment.h"
#include "base/timefmt.h"
#include "manifest/client.h"
#include "manifest/manifest.h"
#include "run/api.h"
#include "state/lock.h"
#include "state/status.h"
#include "ui/ui.h"

namespace zorvent::run {

// What --auto asks for: nothing, or automatic updates switched on or off.
enum class AutoSwitch { None, On, Off };

// The run arguments, from the command line.
struct Args {
  bool Background = false;
  bool Force = false;
  bool Rollback = false;
  std::string Dir;
  AutoSwitch Auto = AutoSwitch::None;
  bool Status = false;
  // --channel: the channel to keep for this and later runs ("stable" for the
  // default one); empty when not given.
  std::string Channel;
};

// The dependency record. Files, Now and Sleep are the caller's to give (the
// program's entry point gives the real ones); the other empty fields get
// their defaults from fill.
struct Deps {
  std::shared_ptr<manifest::Client> HTTP;
  std::shared_ptr<ui::UI> UI;
  ui::Lang Lang;
  timefmt::Clock Now;
  std::string OS;
  std::string Home;
  env::Getenv Getenv;
  std::shared_ptr<ScheduleAPI> Schedule;  // may stay absent
  std::shared_ptr<SelfAPI> Self;          // may stay absent
  std::function<void(std::chrono::nanoseconds)> Sleep;
  std::function<std::chrono::nanoseconds()> Jitter;
  // The manifest verification keys (the entry point gives the built-in ones).
  std::vector<std::string> Keys;
  // Where a manual run draws the archive download's progress line: the
  // standard error of a terminal; absent otherwise (and for every background run).
  std::ostream* ProgressOut = nullptr;
  // Where a manual run without that line sends the same progress events
  // (the windowed front end's bar); nothing when empty.
  std::function<void(std::int64_t got, std::optional<std::int64_t> total)> ProgressTo;
  // Every read and change of files the run makes (extension folders, backups,
  // the data folder, the installed copy).
  file::Ops* Files = nullptr;
  // Whether the process named in a run lock still runs; process::Alive when
  // empty.
  state::Alive Alive;
  // The update pass's lanes (apply::Options::Lanes); its default when 0.
  // With one, the run's file operations come in one order.
  std::size_t Lanes = 0;
  // How the pass's tasks run (apply::Options::Executor): threads when null.
  lanes::Executor* Executor = nullptr;
  // Draws this installation's rollout bucket (0..99) the first time one is
  // needed; a random draw when empty.
  std::function<int()> Draw;
  // The number of the user the run acts for (whose data folder it trusts);
  // env::UserID when empty.
  std::function<std::int64_t()> User;
};

// One run; returns the result code (the process exit status).
int Run(const Context& ctx, const Args& a, Deps d);

// The driver's steps, for its own files and its tests; nothing outside run/
// calls them.
namespace internal {

// Puts the defaults into the empty fields; stops the program when a field
// without one (Files, Now, Sleep) is empty.
void fill(Deps& d);

// The folder a target's path names: where the path is a link, its target
// (the folder the browser loads), resolved once, so that the backup, the
// overwrite and the restore all work on that folder; any other path as it is.
// A link that leads nowhere (to nothing, round in a loop, or through a
// folder this user may not enter) is refused, with the system's reason.
Result<std::string> resolvedTarget(const std::string& dir, file::Ops& ops);

// The folders of this run, --dir alone or discovery's, and the paths among
// them that were refused (resolvedTarget), as the summary shows them.
struct Targets {
  std::vector<std::string> dirs;
  std::vector<ui::Outcome> refused;
};
Targets targets(const Args& a, const Deps& d);

// The log's words for the refused paths: nothing when there are none.
std::string refusedLog(const std::vector<ui::Outcome>& refused);

// The code of an update run's outcomes.
Code codeOf(const std::vector<apply::Outcome>& outcomes);

// The log entry of an update run.
std::string logLine(std::string_view mode, Code code, std::string_view latest,
                    const std::vector<apply::Outcome>& outcomes);

// Stamps the status file of every Zorvent folder after a failed manifest
// load; a status file that cannot be written is noted in the log.
void markZorvent(const std::vector<std::string>& folders, state::Verdict result,
                 state::Auto autoUpdate, std::chrono::system_clock::time_point now,
                 const std::string& dataDir, file::Ops& ops);

// Whether a scheduled run holds back from a staged release: only a
// background run without --dir or --force, whose plan offers the release to
// some folder, whose bucket lies at or above the rollout's share at now.
// Gives the log text when it holds back.
std::optional<std::string> holdBack(const Deps& d, const Args& a,
                                    const manifest::ExtRelease& release,
                                    const std::vector<apply::Outcome>& plan,
                                    const std::string& dataDir);

// Brings back the folders an interrupted run left in the middle of a change
// (apply::Recover), logging each and correcting their status files.
void recover(const Deps& d, const std::string& dataDir);

// A task that an earlier version registered starts the installed copy
// itself, which gives every scheduled run a console window on Windows: when
// the copy runs (SelfAPI::NeedsStarter) and the task is registered, the
// starter is written and the task registered again to start it; the log
// says so, or why it could not be. Nothing on other systems.
void migrateTask(const Deps& d, const std::string& dataDir);

// The --status report: read-only, no lock, no network, nothing written.
ui::StatusReport statusReport(const Deps& d, const std::vector<std::string>& folders,
                              const std::string& dataDir);

// The channel of this run: the one kept in the data folder, or nothing for
// the default. A kept file that cannot be read is noted in the log and the
// run stays on the default channel.
std::optional<std::string> runChannel(const Deps& d, const std::string& dataDir);

// Whether the channel's release is the one to take: only when its version is
// newer than the default release's, so testers come back to the default
// release once it passes theirs.
bool channelWins(const manifest::ExtRelease& stable, const manifest::ExtRelease& channel);

// The release a run on channel takes, given the default one already loaded
// and checked: the newer of the two. A channel with no manifest published
// (any more) gives the default release, noted in the log; any other failure
// of the channel's manifest fails the run as the default's would.
Result<manifest::ExtRelease> onChannel(const Context& ctx, const Deps& d,
                                       const std::string& channel,
                                       const manifest::ExtRelease& stable,
                                       const std::string& dataDir);

// What the run trusts a manifest by: its keys, and the key set kept in the
// data folder.
manifest::Trust trustOf(const Deps& d, const std::string& dataDir);

// The steps the driver hands off.
Result<void> setAuto(const Deps& d, bool on, const std::vector<std::string>& folders,
                     const std::string& dataDir);
std::string autoMsg(ui::Lang lang, bool on);
ui::Summary rollback(const Deps& d, const std::vector<std::string>& folders,
                     const std::string& dataDir);
void maybeJitter(const Deps& d, const std::vector<std::string>& folders);
void selfUpdate(const Deps& d, const Context& ctx, const std::string& dataDir, const Args& a);

}  // namespace internal
}  // namespace zorvent::run
