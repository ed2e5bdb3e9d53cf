#include "run/run.h"

#include <fmt/format.h>

#include <random>

#include "base/digest.h"
#include "base/need.h"
#include "base/path.h"
#include "base/platform/environment.h"
#include "base/platform/process.h"
#include "base/timefmt.h"
#include "consts/consts.h"
#include "discover/discover.h"
#include "manifest/manifest.h"
#include "state/answer.h"
#include "state/channel.h"
#include "state/datadir.h"
#include "state/lock.h"
#include "state/log.h"
#include "ui/formats.h"
#include "ui/progress.h"

namespace zorvent::run {
namespace {

// Calls the front end's Close when the run ends, however it ends.
class Closer {
 public:
  explicit Closer(ui::UI& u) : ui_(u) {}
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  ~Closer() { ui_.Close(); }

 private:
  ui::UI& ui_;
};

// Holds the run lock and releases it exactly once.
class RunLock {
 public:
  explicit RunLock(state::Release release) : release_(std::move(release)) {}
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock() { (void)Release(); }  // only where a run ends before finish
  Result<void> Release() {
    if (!release_) return Ok();
    auto release = std::move(release_);
    release_ = nullptr;
    return release();
  }

 private:
  state::Release release_;
};

std::chrono::nanoseconds randomJitter() {
  static std::mt19937_64 rng{digest::RandomSeed()};
  // Both ends of this distribution are included, so the minus one keeps the result below 30
  // minutes: from 0 up to one nanosecond short of it.
  std::uniform_int_distribution<std::int64_t> pick(
      0,
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::minutes(30)).count() - 1);
  return std::chrono::nanoseconds(pick(rng));
}

int randomBucket() {
  static std::mt19937 rng{std::uint32_t(digest::RandomSeed())};
  // Both ends are included, giving 100 equally likely values.
  return std::uniform_int_distribution<int>(0, 99)(rng);
}

// The pass's outcomes as the front end shows them.
std::vector<ui::Outcome> shown(const std::vector<apply::Outcome>& outcomes) {
  std::vector<ui::Outcome> out;
  for (const apply::Outcome& o : outcomes) {
    // Every other decision, NotZorvent among them, is shown as Skipped. A failure does not change
    // the fate; it travels beside it in the error.
    const ui::Fate what = o.Decision == apply::Action::Update     ? ui::Fate::Updated
                          : o.Decision == apply::Action::UpToDate ? ui::Fate::UpToDate
                          : o.Decision == apply::Action::Newer    ? ui::Fate::Newer
                                                                  : ui::Fate::Skipped;
    out.push_back({o.Dir, o.From, o.To, what, o.Err});
  }
  return out;
}

// One log line for a run whose requests needed retries.
void logRetries(const Deps& d, const std::string& dataDir, std::string_view mode) {
  const manifest::Retries r = d.HTTP->TakeRetries();
  if (r.count == 0) return;
  state::Note(dataDir,
              ui::Say(ui::Detail::Retries, {std::string(mode), std::to_string(r.count), r.last}),
              d.Now(), *d.Files);
}

}  // namespace

namespace internal {

void fill(Deps& d) {
  (void)Needed(d.Files, "run::Deps::Files");
  (void)Needed(d.Now, "run::Deps::Now");
  (void)Needed(d.Sleep, "run::Deps::Sleep");
  if (!d.HTTP) d.HTTP = manifest::NewClient();
  if (!d.UI) d.UI = std::make_shared<ui::Silent>();
  if (!d.Getenv) d.Getenv = env::Get;
  if (!d.Jitter) d.Jitter = randomJitter;
  if (!d.Draw) d.Draw = randomBucket;
  if (!d.Alive) d.Alive = process::Alive;
  if (!d.User) d.User = env::UserID;
}

manifest::Trust trustOf(const Deps& d, const std::string& dataDir) {
  return {.keys = d.Keys,
          .keyStore = {path::Join({dataDir, manifest::kKeyStoreFile}), d.Files},
          .sleep = [&d](std::chrono::milliseconds w) { d.Sleep(w); }};
}

Result<std::string> resolvedTarget(const std::string& dir, file::Ops& ops) {
  auto st = ops.Stat(dir, file::Links::NoFollow);
  if (!st.ok() || st->type != file::Type::Link) return dir;
  if (auto to = ops.Stat(dir, file::Links::Follow); !to.ok()) return to.error();
  std::string resolved = file::Resolved(dir);
  if (resolved == dir) return ui::Fail(ui::Detail::LinkUnresolved, {dir});
  return resolved;
}

namespace {

// Puts the folder dir names into t, or its refusal.
void addTarget(const std::string& dir, file::Ops& ops, Targets& t) {
  auto resolved = resolvedTarget(dir, ops);
  if (resolved.ok()) {
    t.dirs.push_back(std::move(*resolved));
    return;
  }
  ui::Outcome o;
  o.Dir = dir;
  o.What = ui::Fate::Refused;
  o.Err = resolved.error();
  t.refused.push_back(std::move(o));
}

}  // namespace

Targets targets(const Args& a, const Deps& d) {
  Targets t;
  if (!a.Dir.empty()) {
    addTarget(a.Dir, *d.Files, t);
    return t;
  }
  for (const auto& found : discover::Find(discover::Roots(d.OS, d.Home, d.Getenv),
                                          consts::ExtensionID(), d.OS, d.Sleep, *d.Files)) {
    addTarget(found.Dir, *d.Files, t);
  }
  return t;
}

std::string refusedLog(const std::vector<ui::Outcome>& refused) {
  std::string out;
  for (const ui::Outcome& o : refused) {
    out += ui::Say(ui::Detail::RefusedLog, {o.Dir, o.Err ? o.Err->text() : ""});
  }
  return out;
}

}  // namespace internal

namespace {

using namespace internal;

// How a run that reached the run lock ends: its log line (none when empty),
// whether the installed copy may then update itself, the summary, and
// whether the person may be asked about automatic updates.
struct Ending {
  std::string log;
  bool selfUpdate = false;
  ui::Summary summary;
  bool offerAuto = false;
};

// The one way such a run ends: the log line, the self-update where the run
// allows it, the lock released, the summary shown; then, when the person
// answered the question, automatic updates switched.
int finish(const Context& ctx, const Args& a, const Deps& d, const std::string& dataDir,
           RunLock* lock, const std::vector<std::string>& folders, const Ending& e) {
  if (!e.log.empty()) state::Note(dataDir, e.log, d.Now(), *d.Files);
  if (e.selfUpdate) selfUpdate(d, ctx, dataDir, a);
  if (lock != nullptr) {
    // A lock left behind names this process, which is about to end: the
    // next run takes it over. The log says why it was there.
    if (auto r = lock->Release(); !r.ok()) {
      state::Note(dataDir, ui::Say(ui::Detail::UnlockFailed, {r.error().text()}), d.Now(),
                  *d.Files);
    }
  }
  if (d.UI->Done(e.summary) && e.offerAuto) {
    const bool on = !e.summary.AutoEnabled;
    if (auto r = setAuto(d, on, folders, dataDir); !r.ok()) {
      d.UI->Message(ui::T(d.Lang, ui::Msg::AutoFailed, {r.error().text()}));
    } else {
      d.UI->Message(autoMsg(d.Lang, on));
    }
  }
  return ExitStatus(e.summary.Code);
}

// --auto on|off.
int switchAuto(const Args& a, const Deps& d, const std::string& dataDir) {
  const bool on = a.Auto == AutoSwitch::On;
  if (auto r = setAuto(d, on, targets(a, d).dirs, dataDir); !r.ok()) {
    d.UI->Message(ui::T(d.Lang, ui::Msg::AutoFailed, {r.error().text()}));
    return ExitStatus(Code::Failed);
  }
  d.UI->Message(autoMsg(d.Lang, on));
  return ExitStatus(Code::OK);
}

// --status.
int showStatus(const Args& a, const Deps& d, const std::string& dataDir) {
  ui::StatusReport r = statusReport(d, targets(a, d).dirs, dataDir);
  if (auto kept = state::ReadChannel(dataDir, *d.Files); kept.ok() && *kept) r.Channel = **kept;
  if (r.Folders.empty()) d.UI->Message(ui::T(d.Lang, ui::Msg::NotFound));
  for (const auto& line : ui::ComposeStatus(d.Lang, r)) d.UI->Message(line);
  return ExitStatus(r.Folders.empty() ? Code::NoFolder : Code::OK);
}

// --channel: the choice kept for this run and the later ones, and said.
Result<void> keepChannel(const Args& a, const Deps& d, const std::string& dataDir) {
  if (auto r = state::WriteChannel(dataDir, a.Channel, *d.Files); !r.ok()) {
    d.UI->Message(ui::T(d.Lang, ui::Msg::ChannelFailed, {r.error().text()}));
    return r;
  }
  d.UI->Message(a.Channel == state::kStableChannel
                    ? ui::T(d.Lang, ui::Msg::ChannelStable)
                    : ui::T(d.Lang, ui::Msg::ChannelSet, {a.Channel}));
  return Ok();
}

// The folders to work on: --dir, discovery's (a background run spread out
// over time), or one a person types when discovery found none (and refused
// none); with the refused paths.
Targets chooseFolders(const Args& a, const Deps& d, bool& pickTried) {
  Targets t = targets(a, d);
  if (a.Background) maybeJitter(d, t.dirs);
  if (t.dirs.empty() && t.refused.empty() && !a.Background && !a.Rollback) {
    pickTried = true;
    auto [dir, chosen] = d.UI->PickDir();
    if (chosen) addTarget(dir, *d.Files, t);
  }
  return t;
}

Ending rollbackRun(const Deps& d, const std::string& mode, const Targets& folders,
                   const std::string& dataDir) {
  Ending e;
  e.summary = rollback(d, folders.dirs, dataDir);
  e.summary.Outcomes.insert(e.summary.Outcomes.end(), folders.refused.begin(),
                            folders.refused.end());
  e.log = ui::Say(ui::Detail::RollbackLog, {mode, std::to_string(ExitStatus(e.summary.Code)),
                                            std::to_string(e.summary.Restored)}) +
          refusedLog(folders.refused);
  return e;
}

// An update run: the signed manifest, the rollout's hold, then the pass.
Ending updateRun(const Context& ctx, const Args& a, const Deps& d, const std::string& mode,
                 const Targets& chosen, const std::string& dataDir, bool pickTried,
                 const std::optional<std::string>& channel) {
  const std::vector<std::string>& folders = chosen.dirs;
  const bool autoEnabled = d.Schedule && d.Schedule->Enabled();
  const state::Auto autoUpdate = autoEnabled ? state::Auto::On : state::Auto::Off;
  Ending e;
  ui::Summary& s = e.summary;
  s.CanAuto = d.Schedule && d.Self;
  s.AutoEnabled = autoEnabled;
  s.FirstRun = !autoEnabled && (!d.Self || !d.Self->Installed());
  s.PickTried = pickTried;
  // The refused paths are told in every ending, after the folders' own lines.
  s.Outcomes = chosen.refused;

  if (folders.empty()) {
    s.Code = Code::NoFolder;
    e.log =
        ui::Say(ui::Detail::NoFolderLog, {std::string(mode), std::to_string(ExitStatus(s.Code))}) +
        refusedLog(chosen.refused);
    e.selfUpdate = true;
    return e;
  }

  auto release = manifest::LoadExt(ctx, *d.HTTP, trustOf(d, dataDir));
  if (release.ok()) {
    if (auto fresh = manifest::CheckExpiry("latest.json", release->Expires, d.Now()); !fresh.ok()) {
      release = fresh.error();
    }
  }
  if (release.ok() && channel) release = onChannel(ctx, d, *channel, *release, dataDir);
  if (!release.ok()) {
    s.Code = state::CodeOf(release.error());
    if (manifest::HasCause(release.error(), manifest::Cause::CertificateDate)) {
      s.Cause = ui::Summary::Why::Clock;
      s.CauseValue = timefmt::LocalRFC3339(d.Now());
    } else if (manifest::HasCause(release.error(), manifest::Cause::SignatureMissing)) {
      s.Cause = ui::Summary::Why::NoSignature;
      s.CauseValue = "latest.json.sig";
    }
    markZorvent(folders, state::AnswerOf(release.error()).result, autoUpdate, d.Now(), dataDir,
                *d.Files);
    logRetries(d, dataDir, mode);
    e.log = ui::Say(ui::Detail::ManifestFailedLog,
                    {mode, std::to_string(ExitStatus(s.Code)), release.error().text()}) +
            refusedLog(chosen.refused);
    return e;
  }

  std::vector<apply::Outcome> plan =
      apply::Plan(folders, release->Version, a.Force ? apply::Reinstall::Yes : apply::Reinstall::No,
                  consts::IdentityFragment(), *d.Files);
  if (auto held = holdBack(d, a, *release, plan, dataDir)) {
    s.Latest = release->Version;
    e.log = ui::Say(ui::Detail::HeldLog,
                    {mode, std::to_string(ExitStatus(Code::OK)), release->Version, *held}) +
            refusedLog(chosen.refused);
    e.selfUpdate = true;
    return e;
  }

  apply::Options options{.Auto = autoUpdate,
                         .OS = d.OS,
                         .Fragment = std::string(consts::IdentityFragment()),
                         .UpdaterVersion = std::string(consts::Version()),
                         .Files = d.Files,
                         .Clock = d.Now,
                         .ResolveFile = manifest::ResolverAt(std::string(consts::BaseURL())),
                         .Lanes = d.Lanes,
                         .Executor = d.Executor,
                         .Rehash = a.Force};
  std::optional<ui::ProgressLine> line;
  if (d.ProgressOut != nullptr) {
    line.emplace(*d.ProgressOut, d.Lang);
    options.Progress = [&line](std::int64_t got, std::optional<std::int64_t> total) {
      line->Update(got, total);
    };
  } else if (d.ProgressTo) {
    options.Progress = d.ProgressTo;
  }
  const std::vector<apply::Outcome> outcomes =
      apply::UpdateAll(ctx, *d.HTTP, *release, std::move(plan), dataDir, options);
  if (line) line->Finish();
  s.Outcomes = shown(outcomes);
  s.Outcomes.insert(s.Outcomes.end(), chosen.refused.begin(), chosen.refused.end());
  s.Latest = release->Version;
  s.Code = codeOf(outcomes);
  logRetries(d, dataDir, mode);
  e.log = logLine(mode, s.Code, release->Version, outcomes) + refusedLog(chosen.refused);
  e.selfUpdate = true;
  e.offerAuto = true;
  return e;
}

}  // namespace

int Run(const Context& ctx, const Args& a, Deps d) {
  fill(d);
  // The one place a background run is made to show nothing: no front end,
  // no progress line, no progress events.
  if (a.Background) {
    d.UI = std::make_shared<ui::Silent>();
    d.ProgressOut = nullptr;
    d.ProgressTo = {};
  }
  Closer closer(*d.UI);
  const std::string dataDir = state::DataDir(d.OS, d.Home, d.Getenv);
  const std::string mode = a.Background ? "background" : "manual";
  // A data folder that is not the user's own is never written, nor are the
  // records in it acted on.
  auto trusted = a.Status ? Result<void>(Ok()) : state::CheckDataDir(dataDir, d.User(), *d.Files);
  if (!trusted.ok() && a.Auto != AutoSwitch::None) {
    d.UI->Message(ui::T(d.Lang, ui::Msg::DataFolderFailed, {trusted.error().text()}));
    return ExitStatus(Code::Failed);
  }
  if (a.Auto != AutoSwitch::None) return switchAuto(a, d, dataDir);
  if (a.Status) return showStatus(a, d, dataDir);
  if (!a.Channel.empty() && !keepChannel(a, d, dataDir).ok()) return ExitStatus(Code::Failed);

  d.UI->Start();
  bool pickTried = false;
  const Targets chosen = trusted.ok() ? chooseFolders(a, d, pickTried) : Targets{};
  const std::vector<std::string>& folders = chosen.dirs;
  auto locked = trusted.ok() ? state::Lock(dataDir, d.Now, *d.Files, d.Alive)
                             : Result<state::Release>(trusted.error());
  if (!locked.ok()) {
    const Code code = locked.error().is(Kind::Locked) ? Code::Busy : Code::Failed;
    Ending e{ui::Say(ui::Detail::StoppedLog,
                     {mode, std::to_string(ExitStatus(code)), locked.error().text()}),
             false, ui::Summary{.Code = code}};
    if (code == Code::Failed) e.summary.DataFolder = locked.error().text();
    // Nothing goes into a data folder that cannot be trusted, the log neither.
    if (!trusted.ok()) e.log.clear();
    return finish(ctx, a, d, dataDir, nullptr, folders, e);
  }
  RunLock lock(std::move(*locked));
  recover(d, dataDir);
  migrateTask(d, dataDir);
  // A status write that a kill cut short left its temporary file behind; a
  // failure here leaves it for the folder's next status write, as before.
  for (const std::string& dir : folders) {
    (void)state::ClearStaleStatusTemp(dir, d.User(), *d.Files);
  }
  const Ending e =
      a.Rollback ? rollbackRun(d, mode, chosen, dataDir)
                 : updateRun(ctx, a, d, mode, chosen, dataDir, pickTried, runChannel(d, dataDir));
  return finish(ctx, a, d, dataDir, &lock, folders, e);
}

}  // namespace zorvent::run
