// Registration of the periodic background run with the system's own
// scheduler: a launchd agent on macOS, a systemd user timer on Linux, a Task
// Scheduler task on Windows. Every platform effect is a field.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/need.h"
#include "base/platform/environment.h"
#include "base/platform/process.h"
#include "base/timefmt.h"
#include "run/api.h"

namespace zorvent::schedule {

// Runs a program with arguments and waits; an error unless it exited with 0.
using Exec = process::Exec;

inline constexpr const char* kLabel = "com.zorvent.updater";
inline constexpr const char* kPlist = "com.zorvent.updater.plist";
inline constexpr const char* kTimerUnit = "zorvent-updater.timer";
inline constexpr const char* kServiceUnit = "zorvent-updater.service";
inline constexpr const char* kTaskName = "Zorvent Updater";

struct Scheduler final : run::ScheduleAPI {
  std::string OS;
  std::string Home;
  env::Getenv Getenv;
  schedule::Exec Exec;
  std::int64_t UID = 0;
  std::string User;
  // Now, Sleep and Files are the caller's to give; none has a default.
  timefmt::Clock Now;
  std::function<void(std::chrono::milliseconds)> Sleep;
  // The registration files are written, removed and looked for through it.
  file::Ops* Files = nullptr;

  Result<void> Enable(const std::string& exe) override;
  Result<void> Disable() override;
  bool Enabled() override;

 private:
  // The updater's data folder, by the one rule for it.
  std::string dataDir() const;
  // "gui/<uid>".
  std::string domain() const;
  // Home/Library/LaunchAgents/com.zorvent.updater.plist.
  std::string plistPath() const;
  // $XDG_CONFIG_HOME (or Home/.config) joined with systemd/user.
  std::string unitDir() const;
  // %SystemRoot% (or C:\Windows)\System32\schtasks.exe.
  std::string schtasks() const;

  Result<void> macEnable(const std::string& exe);
  Result<void> macDisable();
  Result<void> linuxEnable(const std::string& exe);
  Result<void> linuxDisable();
  Result<void> removeUnits();
  Result<void> winEnable(const std::string& exe);
  Result<void> winDisable();
  file::Ops& files() const { return *Needed(Files, "schedule::Scheduler::Files"); }
};

// A scheduler for this user: the real user id and account name and real
// programs; its clock, sleep and file operations still to be given.
Scheduler New(std::string_view os, std::string_view home, env::Getenv getenv);

// The default Exec: the failure as "<program> <args>: <why> <first 300 bytes of output>".
Result<void> RunProgram(const std::string& program, const std::vector<std::string>& args);

// The registration files, rendered.
std::string RenderLaunchd(std::string_view exe, std::string_view log);
std::string RenderSystemd(std::string_view exe);
std::string RenderWindowsTask(std::string_view exe, std::string_view user,
                              std::chrono::system_clock::time_point now);
extern const char* const kTimerText;

// The helpers of the registrations, for their own files and their tests.
namespace internal {

// Deletes a file or empty folder; a missing one is fine.
Result<void> removeIfExists(const std::string& path, file::Ops& ops);
// Writes a whole file in place (mode 0644), creating its folder chain (0755).
Result<void> writeFile(const std::string& path, std::string_view content, file::Ops& ops);
// True when the path's status can be read (links followed).
bool fileExists(const std::string& path, file::Ops& ops);

// Text for XML character data and attribute values.
std::string xmlEsc(std::string_view s);
// A path quoted for an ExecStart= line.
std::string systemdQuote(std::string_view s);
// UTF-16LE bytes with a byte order mark.
std::string utf16LE(std::string_view s);

}  // namespace internal
}  // namespace zorvent::schedule
