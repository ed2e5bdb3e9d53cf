/*
 * Checks how a program copies itself to a fixed place on each system, replaces and removes that
 * copy, and verifies a macOS code signature. Fixture builds a Self in a temporary home whose
 * executable path, environment and outside programs are faked, while file operations run for real
 * through RenameRecorder. The recorder can refuse one rename, so a test can break a swap halfway
 * and look at what is left on disk. New content arrives under a ".new" name, and a unit that has
 * to make way is kept as ".old" until it is cleaned up. A test that needs a second run builds
 * another Fixture and points its Home at the first one's.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "selfupdate/selfupdate.h"
#include "support/tempdir.h"

namespace zorvent::selfupdate {
namespace {

using namespace internal;

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

namespace fs = std::filesystem;

// The platform's file operations, recording every rename ("a -> b", base
// names) and refusing the n-th one when asked.
struct RenameRecorder : file::SystemOps {
  // Refused renames are listed as well, since each is recorded before the check.
  std::vector<std::string> renames;
  // Counts from 1 over the recorder's whole life. Only that one rename is refused, so a later
  // rename that puts the old copy back still works.
  int failRenameAt = 0;  // 0: never
  Result<void> Rename(const std::string& from, const std::string& to) override {
    renames.push_back(fs::path(from).filename().string() + " -> " +
                      fs::path(to).filename().string());
    if (failRenameAt != 0 && int(renames.size()) == failRenameAt) {
      return Error::Text("rename refused");
    }
    // The qualified name calls the base class's real rename; without it the override would call
    // itself.
    return SystemOps::Rename(from, to);
  }
};

// A Self in a temporary home, "running" from runningFrom.
struct Fixture {
  TempDir home;
  RenameRecorder files;
  // A shorthand for the recorder's list, which must be declared first. A copied Fixture would
  // still refer to the original's list, so each test builds its own.
  std::vector<std::string>& renames = files.renames;
  std::vector<std::string> execs;
  int& failRenameAt = files.failRenameAt;
  Self s;

  // An empty runningFrom makes Exe fail, as if the program could not find its own path. That is
  // enough for tests that never install.
  explicit Fixture(const std::string& os, std::string runningFrom = "") {
    s.OS = os;
    s.Home = home.path();
    // Every variable reads as empty, so the paths fall back to their defaults under Home.
    s.Getenv = [](std::string_view) { return std::string(); };
    s.Exe = [runningFrom]() -> Result<std::string> {
      if (runningFrom.empty()) return Error::Text("no executable path");
      return runningFrom;
    };
    s.Exec = [this](const std::string& p, const std::vector<std::string>& args) -> Result<void> {
      std::string line = p;
      for (const auto& a : args) line += " " + a;
      execs.push_back(line);
      // ditto is replaced by a real recursive copy from args[0] to args[1], so the swap that
      // follows has a folder to rename. Other programs, such as xattr, are only recorded and
      // succeed.
      if (p == "/usr/bin/ditto") {
        std::error_code ec;
        fs::copy(args[0], args[1], fs::copy_options::recursive, ec);
        if (ec) return Error::Text("ditto: " + ec.message());
      }
      return Ok();
    };
    s.Files = &files;
    s.Current = "1.0.1";
  }
};

// Gives the nine permission bits in octal without a leading zero, such as "755", or "missing" when
// stat fails, so a failed comparison shows which it was.
std::string modeOf(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "missing";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%o", st.st_mode & 0777);
  return buf;
}

TEST(InstalledExe, PerSystem) {
  // A system without a case of its own, here freebsd, gets the same layout as Linux.
  Fixture mac("darwin"), win("windows"), lin("linux"), other("freebsd");
  EXPECT_EQ(
      mac.s.InstalledExe(),
      mac.home /
          "Library/Application Support/Zorvent/Zorvent Updater.app/Contents/MacOS/zorvent-updater");
  EXPECT_EQ(win.s.InstalledExe(), win.home / "AppData/Local/Zorvent/Updater/ZorventUpdater.exe");
  EXPECT_EQ(lin.s.InstalledExe(), lin.home / ".local/share/zorvent/updater/zorvent-updater");
  EXPECT_EQ(other.s.InstalledExe(), other.home / ".local/share/zorvent/updater/zorvent-updater");
  EXPECT_FALSE(lin.s.Installed()) << "no data folder yet";
}

TEST(Install, CopiesThroughNewAndSwaps) {
  TempDir elsewhere;
  const std::string running = elsewhere / "zorvent-updater";
  WriteFile(running, "new build");
  ::chmod(running.c_str(), 0700);
  Fixture f("linux", running);
  WriteFile(f.s.InstalledExe(), "old build");
  auto r = f.s.Install();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, f.s.InstalledExe());
  EXPECT_EQ(ReadFile(*r), "new build");
  // The source has mode 0700, so 755 shows that Install sets the mode itself and does not carry it
  // over.
  EXPECT_EQ(modeOf(*r), "755");
  // On Linux one rename replaces the old file directly, so the installed name always holds either
  // the old or the new build and no ".old" is needed.
  EXPECT_EQ(f.renames, std::vector<std::string>{"zorvent-updater.new -> zorvent-updater"});
  EXPECT_FALSE(Exists(*r + ".new"));
  EXPECT_TRUE(f.s.Installed());
}

// On Windows the task is given the starter, written beside the copy from the
// bytes the build carries; one the task runs is moved aside; removing the
// copy removes the starter too. A build that carries none registers the copy.
TEST(Install, WindowsWritesTheStarterTheTaskStarts) {
  TempDir elsewhere;
  const std::string running = elsewhere / "zorvent-updater.exe";
  WriteFile(running, "new build");
  Fixture f("windows", running);
  // Starter returns the bytes to write, or an empty optional when the build carries none.
  f.s.Starter = [] { return std::optional<std::string>("starter bytes"); };
  EXPECT_EQ(f.s.StarterExe(), f.home / "AppData/Local/Zorvent/Updater/ZorventUpdaterStart.exe");
  WriteFile(f.s.StarterExe(), "older starter");
  auto r = f.s.Install();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, f.s.StarterExe());
  EXPECT_EQ(ReadFile(f.s.StarterExe()), "starter bytes");
  EXPECT_EQ(ReadFile(f.s.InstalledExe()), "new build");
  // There was no installed copy yet, so it takes one rename. The older starter exists and has to
  // move aside first, which takes two.
  EXPECT_EQ(f.renames,
            (std::vector<std::string>{"ZorventUpdater.exe.new -> ZorventUpdater.exe",
                                      "ZorventUpdaterStart.exe -> ZorventUpdaterStart.exe.old",
                                      "ZorventUpdaterStart.exe.new -> ZorventUpdaterStart.exe"}));
  EXPECT_FALSE(Exists(f.s.StarterExe() + ".old"));

  // Run again from the installed copy: the starter is still written.
  Fixture again("windows", f.s.InstalledExe());
  // A new Fixture has a temporary home of its own; this makes it look at the copy that f
  // installed.
  again.s.Home = f.s.Home;
  again.s.Starter = f.s.Starter;
  std::error_code gone;
  // With the starter deleted, only a fresh write can bring it back. The overload with an error
  // code does not throw.
  fs::remove(f.s.StarterExe(), gone);
  auto r2 = again.s.Install();
  ASSERT_TRUE(r2.ok()) << r2.error().text();
  EXPECT_EQ(*r2, f.s.StarterExe());
  EXPECT_EQ(ReadFile(f.s.StarterExe()), "starter bytes");

  ASSERT_TRUE(f.s.Uninstall().ok());
  EXPECT_FALSE(Exists(f.s.StarterExe()));
  EXPECT_FALSE(Exists(f.s.InstalledExe()));

  Fixture none("windows", running);
  none.s.Starter = [] { return std::optional<std::string>(); };
  auto r3 = none.s.Install();
  ASSERT_TRUE(r3.ok());
  // Without a starter, Install returns the copy itself as the program to register.
  EXPECT_EQ(*r3, none.s.InstalledExe());
  EXPECT_FALSE(Exists(none.s.StarterExe()));
  Fixture lin("linux", running);
  lin.s.Starter = f.s.Starter;
  auto r4 = lin.s.Install();
  ASSERT_TRUE(r4.ok());
  EXPECT_EQ(*r4, lin.s.InstalledExe()) << "only Windows has a starter";
}

// A registration by an earlier version left the installed copy without the
// starter beside it: only the installed copy itself, on Windows, with a
// starter to write, needs one.
TEST(Install, TheInstalledCopyWithoutItsStarterNeedsOne) {
  const auto bytes = [] { return std::optional<std::string>("starter bytes"); };
  const auto none = [] { return std::optional<std::string>(); };
  struct Case {
    const char* name;
    std::string os;
    bool fromInstalled;  // running as the installed copy, else from elsewhere
    bool starterThere;
    std::function<std::optional<std::string>()> starter;
    // The expected result of NeedsStarter. It is true in the first row only; each row below it
    // changes one condition.
    bool needs;
  } cases[] = {
      {"the copy, no starter beside it", "windows", true, false, bytes, true},
      {"the copy, its starter there", "windows", true, true, bytes, false},
      {"a download run from elsewhere", "windows", false, false, bytes, false},
      {"a build that carries no starter", "windows", true, false, none, false},
      {"Linux", "linux", true, false, bytes, false},
      {"macOS", "darwin", true, false, bytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed only for its paths: the running path must be known before the Fixture under test is
    // built, and here it can lie inside the installed place.
    Fixture probe(c.os);
    TempDir elsewhere;
    const std::string running = c.fromInstalled ? probe.s.InstalledExe() : elsewhere / "u.exe";
    // The file has to exist, since Install reads the build from the running path.
    WriteFile(running, "build");
    Fixture f(c.os, running);
    f.s.Home = probe.s.Home;
    f.s.Starter = c.starter;
    if (c.starterThere) WriteFile(f.s.StarterExe(), "starter bytes");
    EXPECT_EQ(f.s.NeedsStarter(), c.needs);
    if (!c.needs) continue;
    // Installing from the copy writes it, and then none is needed.
    auto r = f.s.Install();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, f.s.StarterExe());
    EXPECT_FALSE(f.s.NeedsStarter());
  }
}

TEST(Install, FromTheInstalledCopyCopiesNothing) {
  Fixture probe("linux");
  const std::string installed = probe.s.InstalledExe();
  WriteFile(installed, "installed");
  TempDir links;
  const std::string link = links / "link-to-updater";
  ASSERT_EQ(::symlink(installed.c_str(), link.c_str()), 0);
  // Three spellings of one file: its plain path, a symbolic link to it, and a path that steps
  // through the file with "..". The system cannot open the last one, because the file is not a
  // folder, so only tidying the path's text makes it equal.
  for (const std::string& running : {installed, link, installed + "/../zorvent-updater"}) {
    Fixture f("linux", running);
    f.s.Home = probe.s.Home;
    auto r = f.s.Install();
    ASSERT_TRUE(r.ok()) << running;
    EXPECT_EQ(*r, installed);
    // A copy would have been renamed into place, so an empty list means the file was left alone.
    EXPECT_TRUE(f.renames.empty()) << running;
  }
  Fixture broken("linux");
  EXPECT_FALSE(broken.s.Install().ok()) << "the running executable cannot be found";
}

TEST(SamePath, LetterCasePerSystem) {
  TempDir d;
  EXPECT_TRUE(samePath("darwin", d / "Zorvent/Updater", d / "zorvent/updater"));
  // Letter case is ignored outside ASCII too, so a user folder with an accented name still
  // matches.
  EXPECT_TRUE(samePath("windows", d / "ÄÖ/x", d / "äö/X"));
  EXPECT_FALSE(samePath("linux", d / "Zorvent", d / "zorvent"));
  // None of these paths exist on disk, so the comparison has to drop ".", "..", doubled and
  // trailing slashes from the text itself.
  EXPECT_TRUE(samePath("linux", d / "a/./b/../c//", d / "a/c"));
  // A common beginning is not enough.
  EXPECT_FALSE(samePath("darwin", d / "a", d / "ab"));
}

TEST(BundleOf, Rules) {
  // The part up to ".app" is returned only when "Contents/MacOS" follows. Unlike samePath on
  // macOS, the match depends on letter case, and everything else gives an empty string.
  EXPECT_EQ(bundleOf("/Applications/Some Name.app/Contents/MacOS/zorvent-updater"),
            "/Applications/Some Name.app");
  EXPECT_EQ(bundleOf("/Applications/X.app/Contents/macos/zorvent-updater"), "");
  EXPECT_EQ(bundleOf("/Applications/X.APP/Contents/MacOS/zorvent-updater"), "");
  EXPECT_EQ(bundleOf("/Applications/X.app/contents/MacOS/zorvent-updater"), "");
  EXPECT_EQ(bundleOf("/usr/local/bin/zorvent-updater"), "");
}

TEST(Install, MacBundleIsCopiedWhole) {
  TempDir apps;
  const std::string bundle = apps / "Some Name.app";
  WriteFile(bundle + "/Contents/MacOS/zorvent-updater", "bundle exe");
  WriteFile(bundle + "/Contents/Info.plist", "plist");
  Fixture f("darwin", bundle + "/Contents/MacOS/zorvent-updater");
  // An earlier bundle is in place, which is why the swap below needs two renames.
  WriteFile(f.s.BundlePath() + "/Contents/MacOS/zorvent-updater", "previous");
  auto r = f.s.Install();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(ReadFile(*r), "bundle exe");
  EXPECT_EQ(ReadFile(f.s.BundlePath() + "/Contents/Info.plist"), "plist");
  // The quarantine mark is cleared on the ".new" folder before the swap, so the bundle under the
  // installed name never carries it.
  EXPECT_EQ(f.execs, (std::vector<std::string>{
                         "/usr/bin/ditto " + bundle + " " + f.s.BundlePath() + ".new",
                         "/usr/bin/xattr -dr com.apple.quarantine " + f.s.BundlePath() + ".new"}));
  // A folder cannot be renamed over one that has content, so the old bundle steps aside before the
  // new one takes its name.
  EXPECT_EQ(f.renames,
            (std::vector<std::string>{"Zorvent Updater.app -> Zorvent Updater.app.old",
                                      "Zorvent Updater.app.new -> Zorvent Updater.app"}));
  EXPECT_FALSE(Exists(f.s.BundlePath() + ".old"));

  // Not inside a bundle: the single file goes to the fixed place.
  TempDir plain;
  WriteFile(plain / "zorvent-updater", "loose");
  Fixture loose("darwin", plain / "zorvent-updater");
  ASSERT_TRUE(loose.s.Install().ok());
  EXPECT_EQ(ReadFile(loose.s.InstalledExe()), "loose");
  // A single file is copied without ditto or xattr.
  EXPECT_TRUE(loose.execs.empty());
}

TEST(Uninstall, NothingInstalledAndTheWindowsFallback) {
  // Removing what was never installed succeeds, also on a system without its own case.
  for (const char* os : {"darwin", "windows", "linux", "freebsd"}) {
    Fixture f(os);
    EXPECT_TRUE(f.s.Uninstall().ok()) << os;
  }
  Fixture lin("linux");
  WriteFile(lin.s.InstalledExe(), "x");
  // Uninstall also takes away what an earlier swap left under ".old".
  WriteFile(lin.s.InstalledExe() + ".old", "left over");
  ASSERT_TRUE(lin.s.Uninstall().ok());
  EXPECT_FALSE(Exists(lin.s.InstalledExe()));
  EXPECT_FALSE(Exists(lin.s.InstalledExe() + ".old"));

  // The executable cannot be deleted (here: a folder holds its name) but can
  // be moved aside.
  Fixture win("windows");
  // The file inside keeps the folder from being deleted, much as Windows refuses to delete a
  // running program, while a rename still works.
  WriteFile(win.s.InstalledExe() + "/busy", "running");
  ASSERT_TRUE(win.s.Uninstall().ok());
  // The moved copy may stay behind; what counts is that the installed name is free.
  EXPECT_TRUE(Exists(win.s.InstalledExe() + ".old"));
  EXPECT_FALSE(Exists(win.s.InstalledExe()));
  Fixture lin2("linux");
  WriteFile(lin2.s.InstalledExe() + "/busy", "running");
  EXPECT_FALSE(lin2.s.Uninstall().ok()) << "only Windows moves it aside";
}

// Every rename of a swap fails in turn. A clean swap first counts the renames,
// so every step is reached and each run injects exactly one failure: the
// swap reports it, the installed place holds the old build, whole, and the
// next clean-up leaves nothing temporary.
TEST(Swap, AFailureAtEveryStepLeavesTheOldBuild) {
  // One way of swapping: plant puts the old build in place, and swap brings in the new one and
  // returns the result. Keeping them apart lets each run start from the same state.
  struct Setup {
    std::function<void(Fixture&)> plant;
    std::function<Result<void>(Fixture&)> swap;
  };
  auto exeSetup = [](const std::string& os) {
    return Setup{[](Fixture& f) { WriteFile(f.s.InstalledExe(), "old build"); },
                 [os](Fixture& f) {
                   // The lambda holds os by value, because it is called long after exeSetup has
                   // returned. CopyExe takes the system as an argument, so it must be the one the
                   // Fixture was built for.
                   WriteFile(f.home / "build", "new build");
                   return f.s.CopyExe(f.home / "build", f.s.InstalledExe(), os);
                 }};
  };
  const std::pair<std::string, Setup> cases[] = {
      {"linux", exeSetup("linux")},
      {"windows", exeSetup("windows")},
      {"darwin",
       {[](Fixture& f) {
          WriteFile(f.s.BundlePath() + "/Contents/MacOS/zorvent-updater", "old build");
        },
        [](Fixture& f) {
          // The incoming bundle is planted directly under ".new", so SwapDir is tested without the
          // copying step before it.
          WriteFile(f.s.BundlePath() + ".new/Contents/MacOS/zorvent-updater", "new build");
          return f.s.SwapDir(f.s.BundlePath() + ".new", f.s.BundlePath());
        }}},
  };
  for (const auto& [os, setup] : cases) {
    SCOPED_TRACE(os);
    Fixture clean(os);
    setup.plant(clean);
    ASSERT_TRUE(setup.swap(clean).ok());
    ASSERT_EQ(ReadFile(clean.s.InstalledExe()), "new build");
    const int steps = int(clean.renames.size());
    // With no renames counted, the loop below would never run and the test would pass without
    // checking anything.
    ASSERT_GE(steps, 1);
    for (int n = 1; n <= steps; ++n) {
      SCOPED_TRACE("rename " + std::to_string(n) + " of " + std::to_string(steps) + " refused");
      Fixture f(os);
      setup.plant(f);
      // Set after planting, so the count concerns only the swap. For a macOS bundle, 1 refuses
      // moving the old bundle aside and 2 refuses moving the new one in.
      f.failRenameAt = n;
      auto r = setup.swap(f);
      // The list may be longer than n, because putting the old build back can take a further
      // rename.
      ASSERT_GE(int(f.renames.size()), n) << "the failure was injected";
      EXPECT_FALSE(r.ok());
      // Checked before CleanOld runs, so the swap itself has to restore the old build and cannot
      // leave that to the clean-up.
      EXPECT_EQ(ReadFile(f.s.InstalledExe()), "old build");
      f.s.CleanOld();
      // On macOS the whole bundle is swapped and the executable lies inside it, so the temporary
      // names belong to the folder.
      const std::string unit = os == "darwin" ? f.s.BundlePath() : f.s.InstalledExe();
      EXPECT_FALSE(Exists(unit + ".new"));
      EXPECT_FALSE(Exists(unit + ".old"));
      // Checked again because the clean-up deletes files and must not take the installed one with
      // them.
      EXPECT_EQ(ReadFile(f.s.InstalledExe()), "old build");
    }
  }
}

// A crash between the two renames of a swap leaves the previous copy under
// ".old" and nothing in place: the next clean-up puts it back.
TEST(CleanOld, PutsBackACopyAStoppedSwapMovedAside) {
  for (const char* os : {"windows", "linux"}) {
    Fixture f(os);
    WriteFile(f.s.InstalledExe() + ".old", "previous");
    // The ".new" file is thrown away, even though it might be complete, because nothing shows that
    // it is. The ".old" one was a working copy before it was moved.
    WriteFile(f.s.InstalledExe() + ".new", "incoming, maybe partial");
    f.s.CleanOld();
    EXPECT_EQ(ReadFile(f.s.InstalledExe()), "previous") << os;
    EXPECT_FALSE(Exists(f.s.InstalledExe() + ".old")) << os;
    EXPECT_FALSE(Exists(f.s.InstalledExe() + ".new")) << os;
  }
  Fixture mac("darwin");
  WriteFile(mac.s.BundlePath() + ".old/Contents/MacOS/zorvent-updater", "previous bundle");
  mac.s.CleanOld();
  EXPECT_EQ(ReadFile(mac.s.InstalledExe()), "previous bundle");
  Fixture both("linux");  // both present: the installed copy stays, the rest goes
  WriteFile(both.s.InstalledExe(), "current");
  WriteFile(both.s.InstalledExe() + ".old", "previous");
  both.s.CleanOld();
  EXPECT_EQ(ReadFile(both.s.InstalledExe()), "current");
  EXPECT_FALSE(Exists(both.s.InstalledExe() + ".old"));
}

TEST(RunCmd, KeepsTheWholeOutput) {
  auto r = runCmd("/bin/sh", {"-c", "head -c 1000 /dev/zero | tr '\\0' y; exit 1"});
  ASSERT_FALSE(r.ok());
  // The message holds the program's base name without its arguments, then the status and all 1000
  // characters, where RunProgram in the scheduler cuts the output to 300.
  EXPECT_EQ(r.error().text(), "sh: exit status 1 " + std::string(1000, 'y'));
  auto missing = runCmd("/nonexistent/ditto", {"a"});
  ASSERT_FALSE(missing.ok());
  // Only the beginning is compared, since the rest is the system's own wording for the failure.
  EXPECT_EQ(missing.error().text().rfind("ditto: start /nonexistent/ditto: ", 0), 0u)
      << missing.error().text();
}

// What `codesign -d --verbose=2` prints (on standard error) for a bundle
// signed with a Developer ID, and for one signed ad hoc.
const char* const kDeveloperID =
    "Executable=/w/Zorvent Updater.app/Contents/MacOS/zorvent-updater\n"
    "Identifier=com.zorvent.updater\n"
    "Format=app bundle with Mach-O universal (x86_64 arm64)\n"
    "CodeDirectory v=20500 size=5862 flags=0x10000(runtime) hashes=172+7 location=embedded\n"
    "Signature size=9043\n"
    "Authority=Developer ID Application: Zorvent Inc. (ABCDE12345)\n"
    "Authority=Developer ID Certification Authority\n"
    "Authority=Apple Root CA\n"
    "Timestamp=16 Dec 2026 at 10:04:11\n"
    "Info.plist entries=9\n"
    "TeamIdentifier=ABCDE12345\n"
    "Runtime Version=11.0.0\n"
    "Sealed Resources version=2 rules=13 files=0\n"
    "Internal requirements count=1 size=196\n";
// Here the team line is present but says "not set". It has to give the same error as a missing
// line, and not be compared as if it were a team's name.
const char* const kAdHoc =
    "Executable=/w/Zorvent Updater.app/Contents/MacOS/zorvent-updater\n"
    "Identifier=zorvent-updater\n"
    "Format=app bundle with Mach-O universal (x86_64 arm64)\n"
    "CodeDirectory v=20400 size=10612 flags=0x20002(adhoc,linker-signed) hashes=329+0 "
    "location=embedded\n"
    "Signature=adhoc\n"
    "Info.plist=not bound\n"
    "TeamIdentifier=not set\n"
    "Sealed Resources=none\n"
    "Internal requirements=none\n";

TEST(VerifyApp, OnlyOnMacAndOnlyForTheTeam) {
  // Expects the refusal given on a host other than macOS. codesignCheck below takes the tool as an
  // argument, so its rules can be tested on any host.
  EXPECT_EQ(verifyApp("/x/Zorvent Updater.app", "ABCDE12345").error().text(),
            "코드서명 확인은 맥에서만 한다");
  struct Answer {
    int status;  // codesign's exit status
    const char* output;
  };
  struct Case {
    const char* what;
    // What codesign answers to the first and the second call. When verify fails, display is never
    // asked for and its value does not matter.
    Answer verify, display;
    const char* want;  // the error's text; "" for none
  } cases[] = {
      {"ours", {0, ""}, {0, kDeveloperID}, ""},
      {"not signed",
       {1, "/w/Zorvent Updater.app: code object is not signed at all\nIn architecture: arm64\n"},
       {0, ""},
       "코드서명 확인 실패: codesign: exit status 1 /w/Zorvent Updater.app: code object is not "
       "signed at all\nIn architecture: arm64"},
      {"another team",
       {3, "test-requirement: code failed to satisfy specified code requirement(s)\n"},
       {0, ""},
       "코드서명 확인 실패: codesign: exit status 3 test-requirement: code failed to satisfy "
       "specified code requirement(s)"},
      {"ad hoc", {0, ""}, {0, kAdHoc}, "코드서명에 팀 ID 가 없음"},
      {"says another team",
       {0, ""},
       {0, "Identifier=com.zorvent.updater\nTeamIdentifier=ZZZZZ99999\n"},
       "코드서명 팀 ID 가 ZZZZZ99999 임, ABCDE12345 이어야 함"},
      {"says nothing",
       {0, ""},
       {0, "Identifier=com.zorvent.updater\n"},
       "코드서명에 팀 ID 가 없음"},
      {"display fails",
       {0, ""},
       {1, "/w/Zorvent Updater.app: No such file or directory\n"},
       "코드서명 확인 실패: codesign: exit status 1 /w/Zorvent Updater.app: No such file or "
       "directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> seen;
    auto tool = [&](const std::string& p, const std::vector<std::string>& args) {
      std::vector<std::string> call{p};
      call.insert(call.end(), args.begin(), args.end());
      seen.push_back(call);
      // The call was added to seen just before, so a size of 1 means the first call, the
      // verification; the next one asks for the details.
      const Answer& a = seen.size() == 1 ? c.verify : c.display;
      process::Output o;
      // The output is given even when the status is zero, because the team is read from the text
      // of a successful display call.
      o.combined = a.output;
      if (a.status != 0) o.err = Error::Text("exit status " + std::to_string(a.status));
      return o;
    };
    auto r = codesignCheck(tool, "/w/Zorvent Updater.app", "ABCDE12345");
    // The tool's output ends in a newline and the expected texts do not, so the check trims it
    // before building the error.
    EXPECT_EQ(r.ok() ? "" : r.error().text(), c.want);
    ASSERT_FALSE(seen.empty());
    // The requirement is one argument, and its leading "=" tells codesign that the text itself
    // follows, not a file name. The quotes around the team belong to the requirement and are not
    // shell quoting.
    EXPECT_EQ(seen[0],
              (std::vector<std::string>{
                  "/usr/bin/codesign", "--verify", "--deep", "--strict", "--requirement",
                  "=anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\"",
                  "/w/Zorvent Updater.app"}));
    // A failed verification ends the check, so the details are requested only for a bundle that
    // passed.
    if (c.verify.status == 0) {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1], (std::vector<std::string>{"/usr/bin/codesign", "-d", "--verbose=2",
                                                   "/w/Zorvent Updater.app"}));
    } else {
      EXPECT_EQ(seen.size(), 1u);
    }
  }
  int calls = 0;
  auto counting = [&](const std::string&, const std::vector<std::string>&) {
    ++calls;
    return process::Output{};
  };
  // The team is placed between quotes in the requirement. A quote inside it would end that string
  // early and turn the rest into a condition, here one that is always true, so the value is
  // refused before any call.
  EXPECT_FALSE(codesignCheck(counting, "/b", "ABC\" or true").ok());
  EXPECT_EQ(calls, 0) << "a malformed team never reaches codesign";
}

}  // namespace
}  // namespace zorvent::selfupdate
