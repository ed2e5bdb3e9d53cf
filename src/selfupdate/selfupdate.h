// The installed copy of the updater: one fixed place in the data folder that
// the system's scheduler starts, swapped safely when a newer build arrives.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/file.h"
#include "base/platform/environment.h"
#include "base/platform/process.h"
#include "manifest/client.h"
#include "run/api.h"

namespace zorvent::selfupdate {

using Exec = process::Exec;

struct Self final : run::SelfAPI {
  std::string OS;
  std::string Arch;
  std::string Home;
  env::Getenv Getenv;
  // The running executable's path as the system reports it.
  std::function<Result<std::string>()> Exe;
  selfupdate::Exec Exec;
  std::shared_ptr<manifest::Client> HTTP;
  std::string Current;
  std::string TeamID;
  // The code-signature check of a downloaded macOS bundle; verifyApp when empty.
  std::function<Result<void>(const std::string&, const std::string&)> Verify;
  // The manifest verification keys: the run's.
  std::vector<std::string> Keys;
  // The clock that judges updater.json's expiry: the run's. Required.
  std::function<std::chrono::system_clock::time_point()> Now;
  // The pause before updater.json is asked for again: the run's. Required.
  std::function<void(std::chrono::milliseconds)> Sleep;
  // Every read and change of the installed copy and the work folder. Required;
  // tests watch it or make an operation fail.
  file::Ops* Files = nullptr;
  // Windows: the bytes of the program the scheduled task starts, written
  // beside the installed copy; nothing when this build carries none.
  std::function<std::optional<std::string>()> Starter;

  Result<std::string> Install() override;
  bool Installed() override;
  std::string InstalledVersion() override;
  Result<void> Uninstall() override;
  Result<bool> Update(const Context& ctx) override;
  bool NeedsStarter() override;

  // Removes ".old" and ".new" left-overs of earlier swaps, first putting the
  // ".old" copy back when a swap stopped with no copy in place.
  void CleanOld();
  // Where the installed copy lives: the executable, and on macOS its bundle.
  std::string InstalledExe() const;
  // Windows: the program the scheduled task starts, beside the installed
  // copy; it starts that copy with no console window.
  std::string StarterExe() const;
  std::string BundlePath() const;
  // The data folder that holds the installed copy and the self-update's work.
  std::string DataDir() const;
  // Puts the bundle at incoming in target's place (macOS).
  Result<void> SwapDir(const std::string& incoming, const std::string& target);
  // Copies the executable at source to target's place, swapped in whole.
  Result<void> CopyExe(const std::string& source, const std::string& target, std::string_view os);

 private:
  // The running executable with its links resolved.
  Result<std::string> current() const;
  Result<void> installBundle(const std::string& bundle);
  // Moves incoming to target's place; the replaced copy waits under ".old"
  // until the new one is in, and goes back when the move fails.
  Result<void> swapIn(const std::string& incoming, const std::string& target);
  Result<void> installStarter(const std::string& bytes);
  // Removes an executable; on Windows one that runs is moved aside instead.
  Result<void> removeExe(const std::string& exe);
  Result<void> replaceFile(const std::string& incoming, const std::string& target,
                           std::string_view os);
  Result<void> replaceBundle(const std::string& archive, const std::string& work);
  Result<void> replaceFromTar(const std::string& archive, const std::string& work,
                              std::int64_t limit);
  file::Ops& ops() const;
  void removeAll(const std::string& p) const;
};

// A Self for this program: the build's architecture, version and team; its
// keys, clock and file operations still to be given.
Self New(std::string_view os, std::string_view home, env::Getenv getenv,
         std::shared_ptr<manifest::Client> http);

// The download limit for an asset of this size, and the bound on the
// executable unpacked from it.
std::int64_t SizeLimit(std::int64_t assetSize);
std::int64_t UnpackedLimit(std::int64_t downloadLimit);

// Takes the executable out of a Linux build's tarball (gzip-compressed tar,
// the first regular "zorvent-updater" or "./zorvent-updater") into out,
// refusing one larger than bound.
Result<void> ExtractExe(const std::string& archive, const std::string& out, std::int64_t bound,
                        file::Ops& ops);

// The installed copy's helpers, for their own files and their tests.
namespace internal {

// Whether two paths name the same place, by the system's letter-case rule.
bool samePath(std::string_view os, const std::string& a, const std::string& b);
// The ".app" bundle holding exe (…/X.app/Contents/MacOS/exe), or "".
std::string bundleOf(const std::string& exe);
// The default Exec: the failure as "<program>: <why> <whole output>".
Result<void> runCmd(const std::string& program, const std::vector<std::string>& args);
// The default code-signature check.
Result<void> verifyApp(const std::string& bundle, const std::string& team);
// Runs a program and gives its combined output and failure.
using Tool = std::function<process::Output(const std::string&, const std::vector<std::string>&)>;
// The macOS check itself, through tool: `codesign --verify --deep --strict`
// with a requirement naming the team, then the team identifier that
// `codesign -dv` reads from the signature, which must be the team as well.
Result<void> codesignCheck(const Tool& tool, const std::string& bundle, const std::string& team);
// The path of the running executable, from the system.
Result<std::string> executablePath();

}  // namespace internal
}  // namespace zorvent::selfupdate
