// An update killed at any moment leaves the target either untouched or
// restorable from a complete backup of the old version.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "apply/apply.h"
#include "apply/copy.h"
#include "apply/journal.h"
#include "consts/consts.h"
#include "state/status.h"
#include "support/paths.h"
#include "support/release.h"
#include "support/tempdir.h"
#include "support/tree.h"

extern char** environ;

namespace zorvent::apply {
namespace {

using testing::Contents;
using testing::Exists;
using testing::Files;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

Files makeVersion(const std::string& version, int count) {
  Files f;
  f["manifest.json"] = testing::ManifestOf(version);
  // Files on both sides of manifest.json in the copying order.
  for (int i = 0; i < count; ++i) {
    const std::string dir = i % 2 == 0 ? "js/" : "zz/";
    f[dir + "part" + std::to_string(i) + ".js"] = std::string(8192, char('a' + i % 26)) + version;
  }
  return f;
}

// Runs the engine helper; returns once it has printed `step` (count times), with its pid.
pid_t startUntil(const std::vector<std::string>& args, const std::string& step, int count,
                 int& out) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::string prog = ZORVENT_ENGINE_PATH;
  std::vector<char*> argv{prog.data()};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string line;
  char c;
  for (int seen = 0; seen < count && ::read(fds[0], &c, 1) == 1;) {
    if (c != '\n') {
      line += c;
      continue;
    }
    seen += line == step;
    line.clear();
  }
  out = fds[0];
  return pid;
}

// Runs the engine helper to its end or, when it says it stopped, kills it
// there: its last line and how it ended.
struct Ended {
  std::string said;
  int status = 0;
};
Ended runKilledWhereItStops(const std::vector<std::string>& args) {
  int pipe = -1;
  const pid_t pid = startUntil(args, "", 0, pipe);
  Ended e;
  std::string line;
  char c;
  while (::read(pipe, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    e.said = line;
    line.clear();
    if (e.said.rfind("stopped ", 0) == 0) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::waitpid(pid, &e.status, 0);
  ::close(pipe);
  return e;
}

// A whole run with the lanes users run, in the order of operations a seed
// draws, killed at each change it makes to a file in turn (half way through
// a write, inside the status file's replace): the folder is the old version,
// the new one, or holds a record; the next run ends whole, leaving nothing
// behind; and the way back still leads to the old version. A failure names
// its seed and the change it was killed at, which give the same run again
// (zorvent_engine run <seed> <change> <home>).
TEST(Crash, AWholeRunKilledAtEachChangeWithTheShippedLanes) {
  const Files oldFiles = testing::ExtensionFiles("1.0"), newFiles = testing::ExtensionFiles("2.0");
  for (const std::string seed : {"1", "2", "3"}) {
    long changes = 0;
    {
      TempDir home;
      testing::Plant(home / "ext", oldFiles);
      const Ended whole = runKilledWhereItStops({"run", seed, "0", home.path()});
      ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0)
          << "seed " << seed << ": " << whole.said;
      ASSERT_EQ(std::sscanf(whole.said.c_str(), "ops %ld", &changes), 1) << whole.said;
      ASSERT_GT(changes, 20) << "seed " << seed;
    }
    for (long k = 1; k <= changes; ++k) {
      TempDir home;
      const std::string ext = home / "ext", data = home / ".local/share/zorvent/updater";
      testing::Plant(ext, oldFiles);
      const Ended killed = runKilledWhereItStops({"run", seed, std::to_string(k), home.path()});
      SCOPED_TRACE("seed " + seed + ", killed at change " + std::to_string(k) + " of " +
                   std::to_string(changes) + ": " + killed.said);
      ASSERT_TRUE(WIFSIGNALED(killed.status)) << "the run reaches that change";
      Files now = testing::ContentsWithoutStatus(ext);
      now.erase("zorvent-updater.json.tmp");  // a status write cut short; the next run clears it
      EXPECT_TRUE(now == oldFiles || now == newFiles || Exists(JournalPath(data, ext)))
          << "a mixed folder without a record";

      const Ended next = runKilledWhereItStops({"run", seed, "0", home.path()});
      EXPECT_NE(next.said.find(" code 0"), std::string::npos) << next.said;
      EXPECT_EQ(testing::ContentsWithoutStatus(ext), newFiles);
      EXPECT_EQ(state::ReadStatus(ext, file::OS()).status.ExtVersion, "2.0");
      for (const std::string& left :
           {data + "/work", data + "/journal", data + "/updater.lock",
            BackupDir(data, ext) + ".new", ext + "/zorvent-updater.json.tmp"}) {
        EXPECT_FALSE(Exists(left)) << left << " is left";
      }
      const Ended back = runKilledWhereItStops({"run", seed, "0", home.path(), "rollback"});
      EXPECT_NE(back.said.find(" code 0"), std::string::npos) << back.said;
      EXPECT_EQ(testing::ContentsWithoutStatus(ext), oldFiles);
    }
  }
}

TEST(Crash, KilledUpdateIsUntouchedOrRestorable) {
  const Files oldFiles = makeVersion("1.0", 400), newFiles = makeVersion("2.0", 500);
  int killedMidOverwrite = 0, killedMidBackup = 0;
  for (int round = 0; round < 16; ++round) {
    TempDir dir;
    const std::string target = dir / "ext", release = dir / "release", data = dir / "data";
    for (const auto& [rel, c] : oldFiles) WriteFile(target + "/" + rel, c);
    for (const auto& [rel, c] : newFiles) WriteFile(release + "/" + rel, c);

    // Even rounds die after a growing number of files of the backup; odd
    // ones after a growing number of files of the overwrite (each step writes
    // one "wrote" line per file, the backup's 400 first).
    int pipe = -1;
    const int files = round % 2 == 0 ? 1 + 50 * (round / 2) : 400 + 1 + 50 * (round / 2);
    const pid_t pid = startUntil({"update", release, target, data}, "wrote", files, pipe);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipe);
    const bool killed = WIFSIGNALED(status);

    const Files now = Contents(target);
    killedMidOverwrite += killed && now != oldFiles && now != newFiles;
    killedMidBackup += killed && round % 2 == 0 && now == oldFiles;
    // The user's way back: a rollback either finds no backup, and then the
    // target must be untouched, or restores the old version whole.
    auto r = Rollback(target, data, consts::IdentityFragment(), file::OS());
    if (!r.ok()) {
      EXPECT_TRUE(r.error().is(Kind::NoBackup)) << "round " << round << ": " << r.error().text();
      EXPECT_EQ(now, oldFiles) << "round " << round << ": changed without a backup";
      continue;
    }
    EXPECT_EQ(Contents(target), oldFiles) << "round " << round;
  }
  EXPECT_GT(killedMidOverwrite, 0) << "no round died in the middle of an overwrite";
  EXPECT_GT(killedMidBackup, 0) << "no round died in the middle of a backup";
}

// A run killed in the middle of an overwrite or of a rollback leaves a record
// of its work; the next run's recovery brings the folder back to the old
// version whole before it does anything else, and the backup of the old
// version survives the next update.
TEST(Crash, TheNextRunRecoversAKilledOverwriteOrRollback) {
  const Files oldFiles = makeVersion("1.0", 300), newFiles = makeVersion("2.0", 350);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const std::string target = dir / "ext", release = dir / "release", data = dir / "data";
    for (const auto& [rel, c] : oldFiles) WriteFile(target + "/" + rel, c);
    for (const auto& [rel, c] : newFiles) WriteFile(release + "/" + rel, c);
    const bool duringRollback = round % 2 == 1;
    if (duringRollback) {
      ASSERT_FALSE(
          ApplyOne(release, target, data, consts::IdentityFragment(), file::OS(), "linux", nullptr)
              .has_value());
      ASSERT_EQ(Contents(target), newFiles);
    }
    int pipe = -1;
    const int files = 1 + 40 * (round / 2);
    const pid_t pid = duringRollback
                          ? startUntil({"rollback", target, data}, "wrote", files, pipe)
                          : startUntil({"apply", release, target, data}, "wrote", files, pipe);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipe);
    ASSERT_TRUE(WIFSIGNALED(status)) << "killed in the middle";
    ASSERT_NE(Contents(target), oldFiles);
    ASSERT_TRUE(Exists(JournalPath(data, target)));

    // The next run.
    auto recovered = Recover(data, consts::IdentityFragment(), file::OS());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_FALSE(recovered[0].Err.has_value()) << recovered[0].Err->text();
    EXPECT_EQ(recovered[0].Version, "1.0");
    EXPECT_EQ(Contents(target), oldFiles);
    EXPECT_FALSE(Exists(data + "/journal"));
    // It then updates as usual, and the backup still gives the old version.
    ASSERT_FALSE(
        ApplyOne(release, target, data, consts::IdentityFragment(), file::OS(), "linux", nullptr)
            .has_value());
    EXPECT_EQ(Contents(target), newFiles);
    ASSERT_TRUE(Rollback(target, data, consts::IdentityFragment(), file::OS()).ok());
    EXPECT_EQ(Contents(target), oldFiles);
  }
}

// A record whose backup is not the recorded version is reported and kept,
// and the folder is left as it is.
TEST(Recover, NeverActsOnABackupThatIsNotTheRecordedOne) {
  TempDir dir;
  const std::string target = dir / "ext", data = dir / "data";
  testing::Plant(target, {{"manifest.json", testing::ManifestOf("1.5")}, {"a.js", "mixed"}});
  ASSERT_TRUE(
      Begin(data, {.Target = target, .Step = Step::Overwrite, .Version = "1.0"}, file::OS()).ok());
  auto none = Recover(data, consts::IdentityFragment(), file::OS());
  ASSERT_EQ(none.size(), 1u);
  ASSERT_TRUE(none[0].Err.has_value());
  EXPECT_NE(none[0].Err->text().find("기록된 v1.0 가 아님"), std::string::npos)
      << none[0].Err->text();
  testing::Plant(BackupDir(data, target), {{"manifest.json", testing::ManifestOf("0.9")}});
  auto other = Recover(data, consts::IdentityFragment(), file::OS());
  ASSERT_EQ(other.size(), 1u);
  EXPECT_TRUE(other[0].Err.has_value());
  EXPECT_EQ(ReadFile(target + "/a.js"), "mixed");
  EXPECT_TRUE(Exists(JournalPath(data, target)));
}

}  // namespace
}  // namespace zorvent::apply
