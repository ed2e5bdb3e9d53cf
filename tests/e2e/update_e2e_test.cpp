// The real executable, run as a user would: its own home with browser
// profiles, its own data folder, standard input given or at its end, against a
// release server with signed manifests and real archives on the production
// host names.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>

#include "base/file.h"
#include "base/text.h"
#include "consts/consts.h"
#include "e2e/namespace.h"
#include "e2e/user.h"
#include "state/status.h"
#include "support/release.h"
#include "support/tempdir.h"
#include "support/tree.h"

namespace zorvent::e2e {
namespace {

using testing::Contents;
using testing::ContentsWithoutStatus;
using testing::ExtensionFiles;
using testing::Files;
using testing::Plant;
using testing::ReleaseServer;
using testing::TempDir;
using testing::WriteFile;

// Standard input is at its end, so the closing question about automatic updates is printed but
// gets no answer, and AutoUpdate stays false in both status files.
TEST_F(User, ManualUpdateOfTwoProfilesInEnglish) {
  serve("2.0");
  const auto a = profile("Default", "1.0"), b = profile("Profile 1", "1.5");
  Ran r = run({});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Checking for Zorvent updates…\n"
            "· " +
                a +
                ": v1.0 → v2.0\n"
                "· " +
                b +
                ": v1.5 → v2.0\n"
                "Updated Zorvent in 2 Chrome profile(s) to v2.0. The extension reloads within 20 "
                "seconds.\n" +
                kAskAutoOn);
  // Standard error is a pipe here, so no progress line may appear on it.
  EXPECT_EQ(r.err, "");
  for (const auto& ext : {a, b}) {
    EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("2.0"));
    auto s = state::ReadStatus(ext, file::OS());
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.status.LastResult, "updated");
    EXPECT_EQ(s.status.ExtVersion, "2.0");
    EXPECT_FALSE(s.status.AutoUpdate);
  }
  // One download serves both profiles.
  EXPECT_EQ(release->Requests("/downloads/zorvent-2.0.zip"), 1u);
  // The backup outlives the run, as --rollback needs it, while the work folder and the lock must
  // be gone.
  EXPECT_TRUE(std::filesystem::exists(data() + "/backup"));
  EXPECT_FALSE(std::filesystem::exists(data() + "/work"));
  EXPECT_FALSE(std::filesystem::exists(data() + "/updater.lock"));
  // The whole log is compared, so a run leaves exactly one line, with an entry for each folder.
  EXPECT_EQ(log(), std::vector<std::string>{"manual code=0 latest=2.0 | " + a +
                                            ": update 1.0→2.0 | " + b + ": update 1.5→2.0"});
}

// A person at a terminal sees the archive download move on standard error,
// and the line is gone before the summary; a pipe gets none of it.
TEST_F(User, ProgressOnlyOnATerminal) {
  serve("2.0");
  const auto a = profile("Default", "1.0");
  const std::string summary =
      "Updated Zorvent in 1 Chrome profile(s) to v2.0. The extension reloads within 20 seconds.\n";
  // The terminal is in raw mode, so the carriage returns checked below arrive as the program wrote
  // them.
  Ran r = run({}, "en_US.UTF-8", "", ZORVENT_E2E_EXE, ErrTo::Terminal);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
  // "\r<line>" drawn one or more times, then "\r<spaces>\r".
  ASSERT_TRUE(std::regex_match(r.err, std::regex("(\r[^\r\n]+)+\r +\r")))
      << ::testing::PrintToString(r.err);
  EXPECT_NE(r.err.find("\rDownloading the release 100% "), std::string::npos)
      << ::testing::PrintToString(r.err);
  // Drops the first and the last "\r" and splits at the rest: "\rAB\rABC\r   \r" gives "AB", "ABC"
  // and three spaces. The last piece is therefore the run of spaces that wipes the line.
  const auto drawn = text::Split(std::string_view(r.err).substr(1, r.err.size() - 2), '\r');
  for (const auto& line : drawn) {
    // A line longer than the spaces would leave its tail on the screen, in front of the summary.
    EXPECT_LE(line.size(), drawn.back().size()) << "the erasing covers " << line;
  }

  // The folder is at 2.0 by now, so without --force there would be nothing to download and the
  // silence on the pipe would prove nothing. The second request counted below confirms the
  // download took place.
  r = run({"--force"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(release->Requests("/downloads/zorvent-2.0.zip"), 2u);
}

TEST_F(User, ManualUpdateInKorean) {
  serve("2.0");
  const auto a = profile("Default", "1.0");
  Ran r = run({}, "ko_KR.UTF-8");
  EXPECT_EQ(r.code, 0) << r.err;
  // The text ends right after the question, with no line end, because no answer was given.
  EXPECT_EQ(r.out, "Zorvent 업데이트 확인 중…\n· " + a +
                       ": v1.0 → v2.0\n크롬 1곳을 v2.0 로 바꿨습니다. 확장이 20초 안에 다시 "
                       "올라옵니다.\n앞으로 자동으로 받을까요? (Y/n) ");
}

// An equal version and a newer one both leave the folder alone, and the run still counts as a
// success with code 0.
TEST_F(User, UpToDateNewerAndForeign) {
  serve("2.0");
  const auto same = profile("Default", "2.0"), newer = profile("Profile 1", "3.0");
  Ran r = run({});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Checking for Zorvent updates…\n· " + same + ": already up to date (v2.0)\n· " +
                       newer + ": newer version (v3.0), left as is\nAlready up to date (v2.0).\n" +
                       kAskAutoOn);
  // The manifest alone settles both cases, so the archive is not fetched.
  EXPECT_EQ(release->Requests("/downloads/zorvent-2.0.zip"), 0u);

  // A folder with a manifest that is not Zorvent's. Naming it with --dir does not make it
  // acceptable.
  const std::string foreign = home + "/other-extension";
  Plant(foreign, {{"manifest.json", testing::ManifestOf("1.0", false)}});
  Ran skip = run({"--dir", foreign});
  EXPECT_EQ(skip.code, 3);
  EXPECT_EQ(skip.out, "Checking for Zorvent updates…\n· " + foreign +
                          ": not a Zorvent folder, skipped\n" + kNotFound + "\n");
  // Skipping means leaving no trace: not even the status file is written to a folder that belongs
  // to something else.
  EXPECT_FALSE(std::filesystem::exists(foreign + "/zorvent-updater.json"));
}

TEST_F(User, ForceAndDir) {
  serve("2.0");
  const std::string named = home + "/elsewhere/ext";
  Plant(named, ExtensionFiles("2.0"));
  // The version still reads 2.0 after this edit, so a plain run would call the folder up to date;
  // --force is what brings the original file back.
  WriteFile(named + "/background.js", "edited by hand");
  // The value is joined with "=" here, while other tests pass it as an argument of its own; both
  // forms are accepted.
  Ran r = run({"--force", "--dir=" + named});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ContentsWithoutStatus(named), ExtensionFiles("2.0"));
  EXPECT_EQ(log().back(), "manual code=0 latest=2.0 | " + named + ": update 2.0→2.0");
}

TEST_F(User, BadSignatureChangesNothing) {
  serve("2.0");
  // Has to follow serve, whose own signature it replaces. This one is a real signature, but over
  // other text, so it is refused for not matching the document and not for being unreadable.
  release->server.Serve("zorvent.app", "/downloads/latest.json.sig",
                        testing::Signer().SignBase64("something else"));
  const auto a = profile("Default", "1.0");
  Ran r = run({});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(ContentsWithoutStatus(a), ExtensionFiles("1.0"));
  // The refusal is recorded in the extension's folder although its files stay as they were, which
  // is why the comparison above leaves the status file out.
  EXPECT_EQ(state::ReadStatus(a, file::OS()).status.LastResult, "verify-failed");
  EXPECT_EQ(r.out,
            "Checking for Zorvent updates…\nCould not verify the downloaded file, so nothing "
            "was changed. Please try again in a moment.\n");
  EXPECT_EQ(log(), std::vector<std::string>{"manual code=2 latest.json: verify: 서명이 맞지 않음"});
}

TEST_F(User, ServerUnreachable) {
  const auto a = profile("Default", "1.0");  // no server listens
  Ran r = run({});
  EXPECT_EQ(r.code, 6);
  EXPECT_NE(r.out.find("Could not reach zorvent.app."), std::string::npos) << r.out;
  // A profile is needed even though nothing can be downloaded, because the status file in its
  // folder is where the failure is recorded.
  EXPECT_EQ(state::ReadStatus(a, file::OS()).status.LastResult, "network-error");
  EXPECT_EQ(ContentsWithoutStatus(a), ExtensionFiles("1.0"));
}

TEST_F(User, LockHeldByALiveRun) {
  serve("2.0");
  const auto a = profile("Default", "1.0");
  // The lock holds a process id and a time. The id is the test's own, which stays alive throughout
  // the run, and the time is now, so the lock cannot pass for one left behind.
  WriteFile(data() + "/updater.lock", fmt::format("{} {}\n", ::getpid(), std::time(nullptr)));
  Ran r = run({});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.out, "Checking for Zorvent updates…\nAn update is already running.\n");
  EXPECT_EQ(ContentsWithoutStatus(a), ExtensionFiles("1.0"));
  // The run that finds the lock taken still adds its line to the log.
  EXPECT_EQ(log(), std::vector<std::string>{"manual code=7 locked"});
}

TEST_F(User, NoFolderAsksForOne) {
  serve("2.0");
  // Without a profile the run asks for a path; input already at its end counts as no answer and
  // gives code 3.
  Ran closed = run({});
  EXPECT_EQ(closed.code, 3);
  EXPECT_EQ(closed.out, "Checking for Zorvent updates…\n" + kNotFound +
                            "\nType the folder path and press Enter (leave empty to close): ");

  const std::string typed = home + "/typed ext";
  Plant(typed, ExtensionFiles("1.0"));
  // The path has a space and is typed in quotes, as a shell or file manager may give it. The
  // quotes must be taken off before the folder is looked up.
  Ran given = run({}, "en_US.UTF-8", "\"" + typed + "\"\n");
  EXPECT_EQ(given.code, 0) << given.out << given.err;
  EXPECT_EQ(ContentsWithoutStatus(typed), ExtensionFiles("2.0"));
}

TEST_F(User, RollbackAfterAnUpdate) {
  serve("2.0");
  const auto a = profile("Default", "1.0");
  // Makes the backup that the rollback below restores, so the test cannot go on if it fails.
  ASSERT_EQ(run({}).code, 0);
  Ran r = run({"--rollback"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // The server still offers 2.0, yet the folder ends at 1.0: a rollback does not go on to update
  // again.
  EXPECT_EQ(ContentsWithoutStatus(a), ExtensionFiles("1.0"));
  EXPECT_EQ(r.out,
            "Checking for Zorvent updates…\n· " + a +
                ": restored (v1.0)\nRestored the previous backup in 1 Chrome profile(s). The "
                "extension reloads within 20 seconds.\n");
  EXPECT_EQ(log().back(), "manual rollback code=0 restored=1");
}

TEST_F(User, CommandLineErrorsAndVersion) {
  // The values on and off are case-sensitive, so ON is refused.
  Ran bad = run({"--auto=ON"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err,
            "--auto 는 on 또는 off\n사용: zorvent-updater [--background] [--force] "
            "[--rollback] [--dir <폴더>] [--auto on|off] [--status] [--version]\n");
  // A command line that cannot be read ends the run before the data folder is made.
  EXPECT_FALSE(std::filesystem::exists(data()));
  // The extra argument does not turn -v into an error.
  Ran v = run({"-v", "extra"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, std::string(consts::Version()) + "\n");
}

TEST_F(User, PermissionDeniedIsAWriteFailureOnLinux) {
  serve("2.0");
  const auto a = profile("Default", "1.0");
  // Comes before the ownership change below, which it would otherwise undo.
  GiveAway(home);
  // The folder's files belong to someone else and cannot be replaced.
  ::lchown((a + "/background.js").c_str(), 0, 0);
  ::chmod((a + "/background.js").c_str(), 0644);
  // The file is root's with mode 0644, so nobody can read it but not write to it. The folder
  // itself is nobody's, so the status file can still be written there.
  Ran r = RunUpdater({}, {"HOME=" + home, "LANG=C"});
  EXPECT_EQ(r.code, 4) << r.out;
  EXPECT_EQ(ContentsWithoutStatus(a), ExtensionFiles("1.0"));
  EXPECT_EQ(state::ReadStatus(a, file::OS()).status.LastResult, "write-failed");
}

// The extension folder is on a small file system that fills up during the
// overwrite: the folder is restored, the run ends with 4, and the log and the
// status file say why; the backup of the old version is still there.
TEST_F(User, FullDiskDuringTheOverwriteRestoresTheFolder) {
  Files next = ExtensionFiles("2.0");
  // 256 KiB against the 128 KiB file system mounted below. The download goes to the data folder,
  // which is on another file system, so the space runs out during the overwrite.
  next["big.bin"] = std::string(256 * 1024, 'x');  // does not fit
  release = std::make_unique<ReleaseServer>(PKI(), 443, ZORVENT_E2E_KEY);
  release->Publish("2.0", next);
  const std::string ext = home + "/extensions/small";
  std::filesystem::create_directories(ext);
  // Mounted in the private mount namespace, so the host does not see it.
  ASSERT_EQ(::mount("tmpfs", ext.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=128k,mode=0755"), 0)
      << std::strerror(errno);
  // Unmounts when the test body ends, even when an assertion returns early. MNT_DETACH takes the
  // mount away even while something still uses it.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{ext};
  // Planted after the mount, which would otherwise hide the files.
  Plant(ext, ExtensionFiles("1.0"));
  // Points the Default profile at the small file system, so the updater finds the folder as it
  // would a user's.
  WriteFile(home + "/.config/google-chrome/Default/Preferences", prefsFor(ext));

  Ran r = run({});
  EXPECT_EQ(r.code, 4) << r.out << r.err;
  EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("1.0"));
  EXPECT_EQ(state::ReadStatus(ext, file::OS()).status.LastResult, "write-failed");
  EXPECT_NE(log().back().find("big.bin: no space left on device"), std::string::npos)
      << log().back();
  EXPECT_TRUE(std::filesystem::exists(data() + "/backup"));
  EXPECT_FALSE(std::filesystem::exists(data() + "/journal")) << "the outcome is final";
  // The way back is intact: the next run over the same full disk fails the same way
  // and leaves the folder as it was.
  EXPECT_EQ(run({}).code, 4);
  EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("1.0"));
}

// A data folder too small for the download: the disk's refusal is a write
// failure (4, "write-failed", the system's reason in the log), never a network
// problem, and the folder is untouched.
TEST_F(User, FullDiskDuringTheDownloadIsAWriteFailure) {
  Files next = ExtensionFiles("2.0");
  // 512 KiB that must stay large inside the archive: here the download itself has to outgrow the
  // 128 KiB data folder, and a run of equal bytes would shrink to almost nothing.
  std::string noise(512 * 1024, '\0');
  // The seed must not be zero, since xorshift would then give zeros for ever. A fixed one makes
  // the same bytes on each run.
  std::uint32_t x = 2463534242u;  // xorshift: bytes that do not compress
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  next["noise.bin"] = noise;
  release = std::make_unique<ReleaseServer>(PKI(), 443, ZORVENT_E2E_KEY);
  release->Publish("2.0", next);
  const std::string ext = profile("Default", "1.0");
  // The mount needs an existing folder, and the updater has not run yet to make it.
  std::filesystem::create_directories(data());
  // The ids are nobody's, as in kNobody. A root-owned mount would refuse the updater for lack of
  // permission before the disk could fill up.
  ASSERT_EQ(::mount("tmpfs", data().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=128k,mode=0755,uid=65534,gid=65534"),
            0)
      << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{data()};

  Ran r = run({});
  EXPECT_EQ(r.code, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("Could not replace the files"), std::string::npos) << r.out;
  // The message must not send the user to check a connection that works.
  EXPECT_EQ(r.out.find("internet"), std::string::npos) << r.out;
  EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("1.0"));
  // The extension's folder is not on the small file system, so its status file can still be
  // written.
  EXPECT_EQ(state::ReadStatus(ext, file::OS()).status.LastResult, "write-failed");
  ASSERT_FALSE(log().empty());
  EXPECT_NE(log().back().find("ext.zip: no space left on device"), std::string::npos)
      << log().back();
  EXPECT_FALSE(std::filesystem::exists(data() + "/work")) << "the partial download is gone";
}

}  // namespace
}  // namespace zorvent::e2e
