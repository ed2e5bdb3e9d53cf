#include "run/run.h"

#include <fmt/format.h>

#include <random>
#include <thread>

#include "base/process.h"
#include "consts/consts.h"
#include "discover/discover.h"
#include "manifest/manifest.h"
#include "state/datadir.h"
#include "state/lock.h"
#include "state/log.h"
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
class Held {
 public:
  explicit Held(state::Release release) : release_(std::move(release)) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { Release(); }
  void Release() {
    if (!release_) return;
    auto release = std::move(release_);
    release_ = nullptr;
    (void)release();
  }

 private:
  state::Release release_;
};

std::chrono::nanoseconds randomJitter() {
  static std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::int64_t> pick(
      0,
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::minutes(30)).count() - 1);
  return std::chrono::nanoseconds(pick(rng));
}

int randomBucket() {
  static std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 99)(rng);
}

// One log line for a run whose requests needed retries.
void logRetries(const Deps& d, const std::string& dataDir, std::string_view mode) {
  const manifest::Retries r = d.HTTP->TakeRetries();
  if (r.count == 0) return;
  (void)state::AppendLog(dataDir, fmt::format("{} 재시도 {}번(마지막: {})", mode, r.count, r.last),
                         *d.Files);
}

}  // namespace

void fill(Deps& d) {
  if (!d.HTTP) d.HTTP = manifest::NewClient();
  if (!d.UI) d.UI = std::make_shared<ui::Silent>();
  if (d.Lang.empty()) d.Lang = "en";
  if (!d.Now) d.Now = [] { return std::chrono::system_clock::now(); };
  if (!d.Getenv) d.Getenv = process::Getenv;
  if (!d.Sleep) d.Sleep = [](std::chrono::nanoseconds n) { std::this_thread::sleep_for(n); };
  if (!d.Jitter) d.Jitter = randomJitter;
  if (d.Keys.empty()) d.Keys = consts::Keys();
  if (!d.Draw) d.Draw = randomBucket;
  if (d.Files == nullptr) d.Files = &file::OS();
}

std::vector<std::string> targets(const Args& a, const Deps& d) {
  if (!a.Dir.empty()) return {a.Dir};
  std::vector<std::string> dirs;
  for (const auto& t : discover::Find(discover::Roots(d.OS, d.Home, d.Getenv),
                                      consts::ExtensionID(), d.OS, d.Sleep)) {
    dirs.push_back(t.Dir);
  }
  return dirs;
}

int Run(const Context& ctx, const Args& a, Deps d) {
  fill(d);
  if (a.Background) d.UI = std::make_shared<ui::Silent>();
  ui::UI& front = *d.UI;
  Closer closer(front);
  const std::string dataDir = state::DataDir(d.OS, d.Home, d.Getenv);
  const std::string mode = a.Background ? "background" : "manual";

  if (!a.Auto.empty()) {
    const bool on = a.Auto == "on";
    if (auto r = setAuto(d, on, targets(a, d), dataDir); !r.ok()) {
      front.Message(ui::T(d.Lang, ui::Msg::AutoFailed, {r.error().text()}));
      return ExitStatus(Code::Failed);
    }
    front.Message(autoMsg(d.Lang, on));
    return ExitStatus(Code::OK);
  }

  if (a.Status) {
    const ui::StatusReport r = statusReport(d, targets(a, d), dataDir);
    if (r.Folders.empty()) front.Message(ui::T(d.Lang, ui::Msg::NotFound));
    for (const auto& line : ui::ComposeStatus(d.Lang, r)) front.Message(line);
    return ExitStatus(r.Folders.empty() ? Code::NoFolder : Code::OK);
  }

  front.Start();
  std::vector<std::string> folders = targets(a, d);
  if (a.Background) maybeJitter(d, folders);
  bool pickTried = false;
  if (folders.empty() && !a.Background && !a.Rollback) {
    pickTried = true;
    auto [dir, chosen] = front.PickDir();
    if (chosen) folders = {dir};
  }

  auto locked = state::Lock(dataDir, d.Now);
  if (!locked.ok()) {
    const Code code = locked.error().is(Kind::Locked) ? Code::Busy : Code::Failed;
    (void)state::AppendLog(
        dataDir, fmt::format("{} code={} {}", mode, ExitStatus(code), locked.error().text()),
        *d.Files);
    (void)front.Done(ui::Summary{.Code = code});
    return ExitStatus(code);
  }
  Held lock(std::move(*locked));
  recover(d, dataDir);

  if (a.Rollback) {
    ui::Summary s = rollback(d, folders, dataDir);
    (void)state::AppendLog(
        dataDir,
        fmt::format("{} rollback code={} restored={}", mode, ExitStatus(s.Code), s.Restored),
        *d.Files);
    lock.Release();
    (void)front.Done(s);
    return ExitStatus(s.Code);
  }

  const bool autoEnabled = d.Schedule && d.Schedule->Enabled();
  ui::Summary s;
  s.CanAuto = d.Schedule && d.Self;
  s.AutoEnabled = autoEnabled;
  s.FirstRun = !autoEnabled && (!d.Self || !d.Self->Installed());
  s.PickTried = pickTried;

  if (folders.empty()) {
    s.Code = Code::NoFolder;
    (void)state::AppendLog(
        dataDir, fmt::format("{} code={} 확장 폴더 없음", mode, ExitStatus(s.Code)), *d.Files);
    selfUpdate(d, ctx, dataDir, a);
    lock.Release();
    (void)front.Done(s);
    return ExitStatus(Code::NoFolder);
  }

  auto release = manifest::LoadExt(ctx, *d.HTTP, d.Keys);
  if (release.ok()) {
    if (auto fresh = manifest::CheckExpiry("latest.json", release->Expires, d.Now()); !fresh.ok()) {
      release = fresh.error();
    }
  }
  if (!release.ok()) {
    s.Code = codeOfErr(release.error());
    markZorvent(folders, apply::ResultOf(release.error()), autoEnabled, d.Now(), *d.Files);
    logRetries(d, dataDir, mode);
    (void)state::AppendLog(
        dataDir,
        fmt::format("{} code={} latest.json: {}", mode, ExitStatus(s.Code), release.error().text()),
        *d.Files);
    lock.Release();
    (void)front.Done(s);
    return ExitStatus(s.Code);
  }

  if (auto held = holdBack(d, a, *release, folders, dataDir)) {
    s.Latest = release->Version;
    (void)state::AppendLog(
        dataDir,
        fmt::format("{} code={} latest={} {}", mode, ExitStatus(Code::OK), release->Version, *held),
        *d.Files);
    selfUpdate(d, ctx, dataDir, a);
    lock.Release();
    (void)front.Done(s);
    return ExitStatus(Code::OK);
  }

  apply::Options options{
      .Force = a.Force, .AutoUpdate = autoEnabled, .OS = d.OS, .Files = d.Files, .Clock = d.Now};
  std::optional<ui::ProgressLine> line;
  if (!a.Background && d.ProgressOut != nullptr) {
    line.emplace(*d.ProgressOut, d.Lang);
    options.Progress = [&line](std::int64_t got, std::optional<std::int64_t> total) {
      line->Update(got, total);
    };
  }
  s.Outcomes = apply::UpdateAll(ctx, *d.HTTP, *release, folders, dataDir, options);
  if (line) line->Finish();
  s.Latest = release->Version;
  s.Code = codeOf(s.Outcomes);
  logRetries(d, dataDir, mode);
  (void)state::AppendLog(dataDir, logLine(mode, s.Code, release->Version, s.Outcomes), *d.Files);
  selfUpdate(d, ctx, dataDir, a);
  lock.Release();
  if (front.Done(s)) {
    const bool on = !autoEnabled;
    if (auto r = setAuto(d, on, folders, dataDir); !r.ok()) {
      front.Message(ui::T(d.Lang, ui::Msg::AutoFailed, {r.error().text()}));
    } else {
      front.Message(autoMsg(d.Lang, on));
    }
  }
  return ExitStatus(s.Code);
}

}  // namespace zorvent::run
