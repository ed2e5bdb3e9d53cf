/*
 * Drives whole runs through run::Run with a release server, a temporary home, and substitutes for
 * front end, scheduler and installed copy. World owns all of these; deps() wires them into one
 * Deps, and each test bends a field or a server answer before the run. Results are then read from
 * several sides: the exit code, the summary given to the front end, the log in the data folder,
 * the folder's contents and the requests the server saw. Several tests run twice or more in one
 * World, because a later run depends on the backup, status, bucket or channel file an earlier one
 * left. A few tests call the internal steps rollback, maybeJitter, channelWins, codeOf and logLine
 * directly.
 */
#include "run/run.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "apply/journal.h"
#include "base/file.h"
#include "base/platform/process.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "consts/consts.h"
#include "manifest/manifest.h"
#include "state/datadir.h"
#include "state/status.h"
#include "support/fs.h"
#include "support/matchers.h"
#include "support/release.h"
#include "support/tempdir.h"
#include "support/tree.h"

namespace zorvent::run {
namespace {

using namespace internal;
using std::chrono::hours;
using std::chrono::system_clock;
using testing::Contents;
using testing::Exists;
using testing::ExtensionFiles;
using testing::Fault;
using testing::MemoryRelease;
using testing::Plant;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// This instant is 2025-06-15T15:06:40Z. The expiry dates, rollout starts and status stamps below
// are written out by hand relative to it, so moving it means working out those literals again.
const system_clock::time_point kNow{std::chrono::seconds(1'750'000'000)};

// Records what the driver asks of the front end. While it waits in Done it
// checks that the run lock is not held.
struct FakeUI : ui::UI {
  // Holds the method names in the order they were called. Tests compare the whole vector, so an
  // additional or reordered call to the front end fails them even when the outcome is right.
  std::vector<std::string> calls;
  std::vector<ui::Summary> summaries;
  std::vector<std::string> messages;
  // What PickDir hands back: the folder, and whether one was chosen. The default stands for a
  // person who picks nothing.
  std::pair<std::string, bool> pick{"", false};
  // What Done returns. True is a person's yes to switching automatic updates: on when they are
  // off, off when they are on.
  bool answer = false;
  std::string lockFile;
  bool lockHeldInDone = false;

  void Close() override { calls.push_back("Close"); }
  bool Done(const ui::Summary& s) override {
    calls.push_back("Done");
    summaries.push_back(s);
    // The lock counts as held while its file exists. The OR keeps an earlier true, so one bad wait
    // is not hidden by a later good one in the same World.
    lockHeldInDone = lockHeldInDone || Exists(lockFile);
    return answer;
  }
  void Message(const std::string& text) override {
    calls.push_back("Message");
    messages.push_back(text);
  }
  std::pair<std::string, bool> PickDir() override {
    calls.push_back("PickDir");
    return pick;
  }
  void Start() override { calls.push_back("Start"); }
};

struct FakeSchedule : ScheduleAPI {
  bool enabled = false;
  // When set, Enable and Disable return this error and leave `enabled` as it was. The call is
  // recorded first, so a test can still see that the attempt was made.
  std::optional<Error> fail;
  std::vector<std::string> calls;
  Result<void> Disable() override {
    calls.push_back("Disable");
    if (fail) return *fail;
    enabled = false;
    return Ok();
  }
  Result<void> Enable(const std::string& exe) override {
    calls.push_back("Enable " + exe);
    if (fail) return *fail;
    enabled = true;
    return Ok();
  }
  // Left out of `calls`, so that list holds attempts to change the schedule and an empty list
  // means nobody tried to change it.
  bool Enabled() override { return enabled; }
};

struct FakeSelf : SelfAPI {
  bool installed = false;
  bool needsStarter = false;
  bool NeedsStarter() override { return needsStarter; }
  // What Update returns. True makes a background run log that the updater updated itself, an Error
  // makes it log the failure with its text, and the default false stands for no update done.
  Result<bool> update = false;
  std::vector<std::string> calls;
  Result<std::string> Install() override {
    calls.push_back("Install");
    installed = true;
    // Installing puts the starter in place as well, so a later question in the same run finds
    // nothing left to migrate.
    needsStarter = false;
    // A made-up path; nothing is written there. Tests look for it again in the "Enable ..." entry,
    // which proves that the path from Install is the one handed to the scheduler.
    return std::string("/data/zorvent-updater");
  }
  bool Installed() override { return installed; }
  // One value shared by all FakeSelf objects in the process, and it stays set after the test that
  // assigns it. It is visible only while `installed` is true, since InstalledVersion otherwise
  // gives an empty string.
  static inline std::string installedVersion;
  std::string InstalledVersion() override { return installed ? installedVersion : ""; }
  Result<void> Uninstall() override {
    calls.push_back("Uninstall");
    installed = false;
    return Ok();
  }
  Result<bool> Update(const Context&) override {
    calls.push_back("Update");
    return update;
  }
};

// A home with a release server, substitute front end, clock, scheduler and
// installed copy.
struct World {
  MemoryRelease release;
  TempDir home;
  // The three substitutes are shared pointers because every Deps made by deps() holds the same
  // objects. The test can thus read what was recorded after the run has finished with its Deps.
  std::shared_ptr<FakeUI> ui = std::make_shared<FakeUI>();
  std::shared_ptr<FakeSchedule> schedule = std::make_shared<FakeSchedule>();
  std::shared_ptr<FakeSelf> self = std::make_shared<FakeSelf>();
  // Built from `home`, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::string data = home / ".local/share/zorvent/updater";
  int sleeps = 0;

  World() {
    // Version 2.0 is on the server from the start, so a folder planted at 1.0 is out of date and
    // one at 2.0 is current. Tests that need other members in latest.json publish 2.0 again.
    release.Publish("2.0", ExtensionFiles("2.0"));
    ui->lockFile = data + "/updater.lock";
  }
  // Gives a fresh Deps with its own HTTP client on each call, so a change a test makes to one does
  // not reach the next run. The Sleep function captures this World, which therefore must outlive
  // the Deps.
  Deps deps() {
    Deps d;
    d.HTTP = manifest::NewClient(release.server.Options());
    d.UI = ui;
    d.Lang = ui::Lang::En;
    d.Now = [] { return kNow; };
    d.OS = "linux";
    d.Home = home.path();
    // Each variable reads as empty, so the environment of the machine running the tests cannot
    // move the data folder or the browser profiles.
    d.Getenv = [](std::string_view) { return std::string(); };
    d.Schedule = schedule;
    d.Self = self;
    // Counts the wait instead of waiting. Retries and the scheduler's jitter cost no time, and a
    // test can check whether a wait was asked for.
    d.Sleep = [this](std::chrono::nanoseconds) { ++sleeps; };
    d.Jitter = [] { return std::chrono::nanoseconds(1); };
    d.Keys = release.Keys();
    d.Files = &file::OS();
    return d;
  }
  // Plants an extension folder and gives its path. No browser profile mentions it, so a run finds
  // it only if the test passes it as Dir, has it picked, or writes a Preferences file.
  std::string ext(const std::string& name, const std::string& version) {
    Plant(home / name, ExtensionFiles(version));
    return home / name;
  }
  std::vector<std::string> log() { return testing::LogEntries(data); }
};

// Files, Now and Sleep have no default: a run handed none of one stops at
// once, naming the field, before it reads or writes anything.
TEST(RunDeathTest, AnEffectLeftOutStopsTheProgram) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct Case {
    const char* field;
    void (*leaveOut)(Deps&);
  } cases[] = {
      {"run::Deps::Files", [](Deps& d) { d.Files = nullptr; }},
      {"run::Deps::Now", [](Deps& d) { d.Now = {}; }},
      {"run::Deps::Sleep", [](Deps& d) { d.Sleep = {}; }},
  };
  TempDir home;
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    Deps d;
    d.Files = &file::OS();
    d.Now = [] { return kNow; };
    d.Sleep = [](std::chrono::nanoseconds) {};
    d.OS = "linux";
    d.Home = home.path();
    d.Getenv = [](std::string_view) { return std::string(); };
    c.leaveOut(d);
    // Status is the mode that does the least, so a stop here shows that the check comes before the
    // choice of mode. The last argument is a pattern matched against what the dying child process
    // prints on its error stream.
    EXPECT_DEATH(run::Run(Context(), {.Status = true}, d), std::string(c.field) + " not given");
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "nothing was written";
}

TEST(Run, UpdatesTheNamedFolderAndLogs) {
  World w;
  const auto ext = w.ext("ext", "1.0");
  int code = run::Run(Context(), {.Dir = ext}, w.deps());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Contents(ext).at("background.js"), "// background 2.0");
  EXPECT_EQ(w.log(),
            std::vector<std::string>{"manual code=0 latest=2.0 | " + ext + ": update 1.0→2.0"});
  // The exact order matters: Start before the work, Done with the summary, Close last. No Message
  // appears because `answer` is false and automatic updates are left alone.
  EXPECT_EQ(w.ui->calls, (std::vector<std::string>{"Start", "Done", "Close"}));
  const auto& s = w.ui->summaries.at(0);
  EXPECT_EQ(ExitStatus(s.Code), 0);
  EXPECT_EQ(s.Latest, "2.0");
  ASSERT_EQ(s.Outcomes.size(), 1u);
  EXPECT_TRUE(s.CanAuto);
  EXPECT_FALSE(s.AutoEnabled);
  EXPECT_TRUE(s.FirstRun);
  EXPECT_FALSE(w.ui->lockHeldInDone);
  EXPECT_FALSE(Exists(w.ui->lockFile));
  EXPECT_TRUE(w.self->calls.empty()) << "a manual run never updates the updater";
  EXPECT_EQ(w.sleeps, 0);
}

// A failed manifest whose cause a person can act on is named in a line of
// its own before the closing message, which stays as it is; the log and the
// codes are those of any such failure.
TEST(Run, TheCauseOfAFailedManifestIsNamedBeforeTheClosingMessage) {
  // `line` is empty where the failure has no line of its own. `log` is the start of the expected
  // entry, since the clock row goes on with text from the TLS layer that the test does not fix.
  struct Case {
    const char* name;
    std::function<void(World&, Deps&)> arrange;
    int code;
    ui::Summary::Why cause;
    std::string value, line, log;
  } cases[] = {
      {"latest.json.sig missing",
       [](World& w, Deps&) {
         w.release.server.On(
             "zorvent.app", "/downloads/latest.json.sig",
             [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
       },
       2, ui::Summary::Why::NoSignature, "latest.json.sig",
       "· The server has no signature file latest.json.sig. Please tell whoever publishes Zorvent.",
       "manual code=2 latest.json: verify: 서명 파일을 받지 못함"},
      {"a signature that does not match",
       [](World& w, Deps&) {
         // A real signature from the right key over different bytes, so the failure is a mismatch
         // and not a missing or malformed file. A person can do nothing about that, hence
         // Why::None and no extra line.
         w.release.server.Serve("zorvent.app", "/downloads/latest.json.sig",
                                w.release.signer.SignBase64("another document"));
       },
       2, ui::Summary::Why::None, "", "", "manual code=2 latest.json: verify: 서명이 맞지 않음"},
      {"the computer's clock off by days",
       [](World& w, Deps&) {
         // The fault stays in force for each request, so retries cannot get past it. The failure
         // counts as a network error, code 6, and the value shown is the run's own clock, which
         // here is kNow in local time.
         w.release.server.Fail("zorvent.app", "/downloads/latest.json",
                               {{.times = Fault::kEvery, .certificateDate = true}});
       },
       6, ui::Summary::Why::Clock, timefmt::LocalRFC3339(kNow),
       "· The server's certificate is not valid at this computer's time (" +
           timefmt::LocalRFC3339(kNow) + "). Check the computer's date and time.",
       "manual code=6 latest.json: network: Get \"https://zorvent.app/downloads/latest.json\": "},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    World w;
    Deps d = w.deps();
    c.arrange(w, d);
    const std::string ext = w.ext("ext", "1.0");
    EXPECT_EQ(run::Run(Context(), {.Dir = ext}, std::move(d)), c.code);
    ASSERT_EQ(w.ui->summaries.size(), 1u);
    const ui::Summary& s = w.ui->summaries[0];
    EXPECT_EQ(s.Cause, c.cause);
    EXPECT_EQ(s.CauseValue, c.value);
    const ui::Composed shown = ui::Compose(ui::Lang::En, s);
    EXPECT_EQ(shown.lines,
              c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    EXPECT_EQ(shown.final,
              ui::T(ui::Lang::En, c.code == 2 ? ui::Msg::VerifyFailed : ui::Msg::Network));
    ASSERT_FALSE(w.log().empty());
    // rfind with position 0 can match only at the very start, so this is a prefix test. The same
    // idiom is used for log lines throughout.
    EXPECT_EQ(w.log().back().rfind(c.log, 0), 0u) << w.log().back();
    // The status file is left out of the comparison because a failed check still stamps its result
    // into the folder.
    EXPECT_EQ(testing::ContentsWithoutStatus(ext), ExtensionFiles("1.0"));
  }
}

TEST(Run, TheAnswerFlipsAutomaticUpdatesOnlyAfterAnUpdate) {
  {
    // From off to on: the copy is installed first, because its path is what the scheduler is
    // given. The message comes between Done and Close, and the new state is stamped into the
    // folder's status file.
    World w;
    w.ui->answer = true;
    EXPECT_EQ(run::Run(Context(), {.Dir = w.ext("ext", "1.0")}, w.deps()), 0);
    EXPECT_EQ(w.self->calls, std::vector<std::string>{"Install"});
    EXPECT_EQ(w.schedule->calls, std::vector<std::string>{"Enable /data/zorvent-updater"});
    EXPECT_EQ(w.ui->messages, std::vector<std::string>{ui::T(ui::Lang::En, ui::Msg::AutoOn)});
    EXPECT_EQ(w.ui->calls, (std::vector<std::string>{"Start", "Done", "Message", "Close"}));
    EXPECT_TRUE(state::ReadStatus(w.home / "ext", file::OS()).status.AutoUpdate);
    EXPECT_EQ(w.log().back(), "자동 업데이트 켬");
  }
  {
    World w;  // on now: the answer turns it off
    w.ui->answer = true;
    w.schedule->enabled = true;
    w.self->installed = true;
    // The folder is already at 2.0, so nothing is overwritten, yet the answer still counts: what
    // matters is that the run got through, not that files changed. Turning off both disables the
    // schedule and uninstalls the copy.
    EXPECT_EQ(run::Run(Context(), {.Dir = w.ext("ext", "2.0")}, w.deps()), 0);
    EXPECT_EQ(w.schedule->calls, std::vector<std::string>{"Disable"});
    EXPECT_EQ(w.self->calls, std::vector<std::string>{"Uninstall"});
    EXPECT_EQ(w.ui->messages, std::vector<std::string>{"Automatic updates are off."});
  }
  {
    World w;  // a failing switch is shown but does not change the code
    w.ui->answer = true;
    w.schedule->fail = Error::Text("systemctl failed");
    // The folder was updated before the question was asked, so the run keeps code 0 although the
    // scheduler refused. The failure reaches the person as a message instead.
    EXPECT_EQ(run::Run(Context(), {.Dir = w.ext("ext", "1.0")}, w.deps()), 0);
    EXPECT_EQ(w.ui->messages,
              std::vector<std::string>{"Could not change automatic updates: systemctl failed"});
  }
  {
    World w;  // after a manifest failure the answer changes nothing
    w.ui->answer = true;
    w.release.server.On("zorvent.app", "/downloads/latest.json",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // A missing latest.json ends with code 2, and Done still returns true here. The empty call
    // lists below prove that the answer is ignored after such a failure.
    EXPECT_EQ(run::Run(Context(), {.Dir = w.ext("ext", "1.0")}, w.deps()), 2);
    EXPECT_TRUE(w.schedule->calls.empty());
    EXPECT_TRUE(w.self->calls.empty());
  }
}

TEST(Run, LockNotTaken) {
  {
    World w;
    // The file holds a process id and a time in Unix seconds. The test's own id belongs to a live
    // process and the time is the run's present, so the lock counts as held and not as left over.
    WriteFile(w.data + "/updater.lock",
              fmt::format("{} {}\n", process::CurrentPid(), timefmt::UnixSeconds(kNow)));
    const auto ext = w.ext("ext", "1.0");
    EXPECT_EQ(run::Run(Context(), {.Dir = ext}, w.deps()), 7);
    EXPECT_EQ(w.log(), std::vector<std::string>{"manual code=7 locked"});
    ASSERT_EQ(w.ui->summaries.size(), 1u);
    const auto& s = w.ui->summaries[0];
    EXPECT_EQ(ExitStatus(s.Code), 7);
    EXPECT_FALSE(s.CanAuto || s.AutoEnabled || s.FirstRun || s.PickTried || s.Rollback);
    EXPECT_EQ(Contents(ext), ExtensionFiles("1.0")) << "nothing touched";
    EXPECT_TRUE(Exists(w.data + "/updater.lock")) << "the other run's lock stays";
    EXPECT_EQ(w.release.server.Seen().size(), 0u);
  }
  {
    World w;
    // Writing a file below the lock's path turns updater.lock into a folder that is not empty,
    // which an ordinary file removal cannot delete.
    WriteFile(w.data + "/updater.lock/x", "a folder where the lock goes");
    // The lock cannot be read (so it is stale) nor removed: both attempts fail.
    EXPECT_EQ(run::Run(Context(), {.Background = true, .Dir = w.ext("ext", "1.0")}, w.deps()), 7);
    EXPECT_EQ(w.log(), std::vector<std::string>{"background code=7 locked"});
  }
  {
    World w;
    // With a plain file named .local, the data folder below it cannot be created. That is a write
    // failure, code 4, and must not be taken for a lock held by another run, code 7.
    WriteFile(w.home / ".local", "a file where the data folder's parent goes");
    EXPECT_EQ(run::Run(Context(), {.Dir = w.ext("ext", "1.0")}, w.deps()), 4);
    EXPECT_EQ(ExitStatus(w.ui->summaries.at(0).Code), 4);
    EXPECT_TRUE(w.schedule->calls.empty());
  }
}

TEST(Run, Rollback) {
  World w;
  const auto ext = w.ext("ext", "1.0");
  // This update leaves the backup of 1.0 that the rollback below puts back.
  ASSERT_EQ(run::Run(Context(), {.Dir = ext}, w.deps()), 0);
  state::Status before = state::ReadStatus(ext, file::OS()).status;
  ASSERT_EQ(before.ExtVersion, "2.0");

  w.ui->calls.clear();
  w.ui->answer = true;
  EXPECT_EQ(run::Run(Context(), {.Rollback = true, .Dir = ext}, w.deps()), 0);
  EXPECT_EQ(Contents(ext).at("background.js"), "// background 1.0");
  EXPECT_EQ(w.log().back(), "manual rollback code=0 restored=1");
  const auto& s = w.ui->summaries.back();
  EXPECT_TRUE(s.Rollback);
  EXPECT_EQ(s.Restored, 1);
  ASSERT_EQ(s.Outcomes.size(), 1u);
  // After a rollback, From names the version that was put back, not the one that was replaced.
  EXPECT_EQ(s.Outcomes[0].From, "1.0");
  EXPECT_FALSE(s.CanAuto);
  EXPECT_TRUE(w.schedule->calls.empty()) << "the answer after a rollback changes nothing";
  EXPECT_EQ(w.ui->calls, (std::vector<std::string>{"Start", "Done", "Close"}));

  // No folder at all: no picker, code 3.
  World none;
  // The picker is skipped even though this is a manual run: a folder chosen by hand is of no use
  // to a rollback that found nothing to restore.
  EXPECT_EQ(run::Run(Context(), {.Rollback = true}, none.deps()), 3);
  EXPECT_EQ(none.ui->calls, (std::vector<std::string>{"Start", "Done", "Close"}));
  EXPECT_EQ(none.log(), std::vector<std::string>{"manual rollback code=3 restored=0"});
}

TEST(RollbackStep, MixedFolders) {
  World w;
  const auto restored = w.ext("restored", "1.0"), failing = w.ext("failing", "1.0");
  const auto noBackup = w.ext("nobackup", "1.0");
  Deps d = w.deps();
  fill(d);
  for (const auto& t : {restored, failing}) {
    // Two of the three folders get a backup. It is taken through the real file operations, before
    // the failing ones are put into `d`, so both backups are complete.
    ASSERT_TRUE(apply::Backup(t, apply::BackupDir(w.data, t), file::OS()).ok());
  }
  // Moves the folder on to 2.0 so that restoring 1.0 has something to change.
  Plant(restored, ExtensionFiles("2.0"));
  // The failing folder cannot take its file back.
  std::filesystem::remove(failing + "/background.js");
  // Fails the first matching operation with an I/O error. The two filters below narrow it to
  // writes of one file, so the other folder's restore goes through the same object unharmed.
  testing::FailingFS fs(1, std::errc::io_error);
  fs.only = "write";
  fs.under = failing + "/background.js";
  d.Files = &fs;
  auto s = rollback(d, {noBackup, restored, failing}, w.data);
  // Three folders go in and two outcomes come out: a folder without a backup is passed over and
  // does not count as a failure.
  ASSERT_EQ(s.Outcomes.size(), 2u);
  EXPECT_EQ(s.Outcomes[0].Dir, restored);
  EXPECT_FALSE(s.Outcomes[0].Err.has_value());
  EXPECT_EQ(s.Outcomes[0].From, "1.0");
  EXPECT_TRUE(s.Outcomes[1].Err.has_value());
  EXPECT_EQ(s.Restored, 1);
  // One folder restored and one failed gives code 4: a partial success does not hide the failure.
  // With no backup at all the code is 3, as the next line shows.
  EXPECT_EQ(ExitStatus(s.Code), 4);
  EXPECT_EQ(ExitStatus(rollback(d, {noBackup}, w.data).Code), 3);
}

TEST(Run, NoFolder) {
  World w;
  w.ui->pick = {"", false};
  EXPECT_EQ(run::Run(Context(), {}, w.deps()), 3);
  // PickDir comes after Start and before Done, and choosing nothing still leads to a summary.
  // PickTried in that summary records that the person was already asked.
  EXPECT_EQ(w.ui->calls, (std::vector<std::string>{"Start", "PickDir", "Done", "Close"}));
  EXPECT_TRUE(w.ui->summaries.at(0).PickTried);
  EXPECT_EQ(w.log(), std::vector<std::string>{"manual code=3 확장 폴더 없음"});
  EXPECT_TRUE(w.self->calls.empty());

  World picked;
  const auto ext = picked.ext("chosen", "1.0");
  picked.ui->pick = {ext, true};
  EXPECT_EQ(run::Run(Context(), {}, picked.deps()), 0);
  EXPECT_EQ(Contents(ext).at("background.js"), "// background 2.0");

  World background;  // never asks; still updates the updater
  background.self->installed = true;
  background.self->update = true;
  // Finding no folder gives code 3 but does not stop the self-update, whose log entry comes after
  // the run's own.
  EXPECT_EQ(run::Run(Context(), {.Background = true}, background.deps()), 3);
  EXPECT_TRUE(background.ui->calls.empty());
  EXPECT_EQ(background.self->calls, std::vector<std::string>{"Update"});
  EXPECT_EQ(background.log().back(), "업데이터 자기 업데이트 완료");
}

TEST(Run, ManifestFailureStampsZorventFolders) {
  World w;
  w.self->installed = true;
  w.release.server.On("zorvent.app", "/downloads/latest.json",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  const auto ext = w.ext("ext", "1.0");
  // This manifest.json is not the extension's, yet a profile will point to the folder under the
  // extension's ID. The run must judge the folder by its contents and leave it without a status
  // file.
  Plant(w.home / "foreign", {{"manifest.json", testing::ManifestOf("1.0", false)}});
  Args a{.Background = true};
  Deps d = w.deps();
  // Discovery finds both through a browser profile.
  WriteFile(w.home / ".config/google-chrome/Default/Preferences",
            R"({"extensions":{"settings":{")" + std::string(consts::ExtensionID()) +
                R"(":{"path":")" + ext + R"("}}}})");
  WriteFile(w.home / ".config/google-chrome/Other/Preferences",
            R"({"extensions":{"settings":{")" + std::string(consts::ExtensionID()) +
                R"(":{"path":")" + w.home / "foreign" + R"("}}}})");
  // A 503 that outlasts the retries counts as a network error, code 6, unlike a 404, which gives
  // code 2. Both profiles have been read by now, so the genuine folder can be stamped with the
  // result.
  EXPECT_EQ(run::Run(Context(), a, d), 6);
  auto status = state::ReadStatus(ext, file::OS());
  ASSERT_TRUE(status.found);
  EXPECT_EQ(status.status.LastResult, "network-error");
  EXPECT_EQ(status.status.LastCheckAt, timefmt::UTCMillis(kNow));
  // The stamp carries the version found in the folder, since nothing was installed.
  EXPECT_EQ(status.status.ExtVersion, "1.0");
  EXPECT_FALSE(Exists(w.home / "foreign/zorvent-updater.json"));
  EXPECT_TRUE(w.self->calls.empty()) << "no self-update after a failed manifest load";
  // The busy server was asked three times: one line tells of the retries,
  // then the run's own line as it always reads.
  ASSERT_EQ(w.log().size(), 2u);
  // Two retries mean three requests in all: the first attempt is not counted as a retry.
  EXPECT_EQ(w.log()[0],
            "background 재시도 2번(마지막: https://zorvent.app/downloads/latest.json → 503)");
  EXPECT_EQ(
      w.log()[1].rfind(
          "background code=6 latest.json: network: https://zorvent.app/downloads/latest.json → 503",
          0),
      0u)
      << w.log()[1];
  EXPECT_TRUE(w.ui->calls.empty()) << "a background run is silent whatever the record held";
}

TEST(Run, BackgroundUpdatesTheUpdaterAfterwards) {
  World w;
  w.self->installed = true;
  w.self->update = Error::Text("download failed");
  // The updater's own update comes after the folders are done and its failure is only logged, so
  // the run keeps code 0.
  EXPECT_EQ(run::Run(Context(), {.Background = true, .Dir = w.ext("ext", "1.0")}, w.deps()), 0);
  EXPECT_EQ(w.self->calls, std::vector<std::string>{"Update"});
  ASSERT_EQ(w.log().size(), 2u);
  EXPECT_EQ(w.log()[0].rfind("background code=0 latest=2.0", 0), 0u);
  EXPECT_EQ(w.log()[1], "업데이터 자기 업데이트 실패: download failed");
  EXPECT_TRUE(w.ui->calls.empty());
}

TEST(Run, SwitchingOnly) {
  World w;
  const auto ext = w.ext("ext", "1.0");
  EXPECT_EQ(run::Run(Context(), {.Dir = ext, .Auto = run::AutoSwitch::On}, w.deps()), 0);
  // Neither Start nor Done: a run that only switches does no update work and has no summary to
  // show.
  EXPECT_EQ(w.ui->calls, (std::vector<std::string>{"Message", "Close"}));
  EXPECT_EQ(w.ui->messages, std::vector<std::string>{ui::T(ui::Lang::En, ui::Msg::AutoOn)});
  auto s = state::ReadStatus(ext, file::OS());
  ASSERT_TRUE(s.found);
  EXPECT_TRUE(s.status.AutoUpdate);
  // The status file is made here for a folder that was never checked. The check fields stay empty
  // so that the switch does not pass for a check, while the version is read from the folder.
  EXPECT_EQ(s.status.LastCheckAt, "");
  EXPECT_EQ(s.status.LastResult, "");
  EXPECT_EQ(s.status.ExtVersion, "1.0");
  EXPECT_EQ(s.status.Schema, 1);
  EXPECT_EQ(w.log(), std::vector<std::string>{"자동 업데이트 켬"});
  EXPECT_EQ(w.release.server.Seen().size(), 0u);

  World bare;
  Deps d = bare.deps();
  // Without a Self there is no copy to install or remove, so switching is refused with code 4 and
  // a message. Nothing goes to the log, even though this asks for Off and not On.
  d.Self = nullptr;
  EXPECT_EQ(run::Run(Context(), {.Auto = run::AutoSwitch::Off}, d), 4);
  EXPECT_EQ(bare.ui->messages,
            std::vector<std::string>{
                "Could not change automatic updates: 이 판은 자동 업데이트를 지원하지 않습니다"});
  EXPECT_TRUE(bare.log().empty());
}

// latest.json's expiry: more than 5 minutes in the past is a verification
// failure before any download, in manual and background runs alike.
TEST(Run, ExpiredManifestIsRefusedBeforeAnyDownload) {
  // The limit is 5 minutes of grace: 15:00:40Z lies 6 minutes back and is refused, 15:02:40Z lies
  // 4 minutes back and passes. The last row tests the zone offset: 17:06:40+02:00 is 15:06:40Z,
  // exactly kNow, and would be wrongly judged if the offset were ignored.
  struct Case {
    std::string expires;
    bool background;
    int code;
  } cases[] = {
      {"2025-06-15T15:00:40Z", false, 2},  // 6 minutes before kNow (2025-06-15T15:06:40Z)
      {"2025-06-15T15:00:40Z", true, 2},
      {"2025-06-15T15:02:40Z", false, 0},  // 4 minutes before: a clock may run that fast
      {"2025-06-15T17:06:40+02:00", true, 0},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    World w;
    // Publishes 2.0 again in place of the one from World's constructor. The third argument is raw
    // JSON added to the document's members, which is why it begins with a comma.
    w.release.Publish("2.0", ExtensionFiles("2.0"), R"(,"expires":")" + c.expires + "\"");
    const auto ext = w.ext("ext", "1.0");
    EXPECT_EQ(run::Run(Context(), {.Background = c.background, .Dir = ext}, w.deps()), c.code);
    if (c.code == 0) {
      EXPECT_EQ(Contents(ext).at("manifest.json"), ExtensionFiles("2.0").at("manifest.json"));
      continue;
    }
    EXPECT_EQ(w.release.Requests("/downloads/zorvent-2.0.zip"), 0u);
    EXPECT_EQ(Contents(ext).at("manifest.json"), ExtensionFiles("1.0").at("manifest.json"));
    EXPECT_EQ(w.log().back(), std::string(c.background ? "background" : "manual") +
                                  " code=2 latest.json: verify: latest.json 의 유효 기간이 "
                                  "지났음(expires " +
                                  c.expires + ")");
    EXPECT_EQ(state::ReadStatus(ext, file::OS()).status.LastResult, "verify-failed");
  }
}

// A host caught between replacing latest.json and its signature: the run
// asks for both once more; a pair that stays mismatched fails as before.
TEST(Run, AManifestCaughtMidPublicationIsFetchedOnceMore) {
  for (const bool settles : {true, false}) {
    SCOPED_TRACE(settles ? "the pair settles" : "the pair stays mismatched");
    World w;
    auto client = manifest::NewClient(w.release.server.Options());
    // Takes the true document before the signature handler is replaced, so the handler can sign
    // the same bytes later. This request is counted by the server too and is the 1 in "1u + 2u"
    // below.
    const auto doc =
        manifest::Get(Context(), *client, "https://zorvent.app/downloads/latest.json", 1 << 20);
    ASSERT_TRUE(doc.ok());
    int asked = 0;
    w.release.server.On(
        "zorvent.app", "/downloads/latest.json.sig",
        [&](const httplib::Request&, httplib::Response& res) {
          // When the pair settles, the first request compares 0 > 0 and gets the old signature,
          // and the second compares 1 > 0 and gets the matching one. When it does not settle, each
          // request gets the old one.
          const bool matching = settles && asked++ > 0;
          res.set_content(w.release.signer.SignBase64(matching ? *doc : "the previous latest.json"),
                          "text/plain");
        });
    const auto ext = w.ext("ext", "1.0");
    const int code = run::Run(Context(), {.Dir = ext}, w.deps());
    EXPECT_EQ(w.release.Requests("/downloads/latest.json"), 1u + 2u) << "one extra pair";
    // Two requests and no third: the document and its signature are fetched again together, and
    // just once, even when the second pair is wrong as well.
    EXPECT_EQ(w.release.Requests("/downloads/latest.json.sig"), 2u);
    if (settles) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(Contents(ext).at("manifest.json"), ExtensionFiles("2.0").at("manifest.json"));
      EXPECT_EQ(w.log().back(), "manual code=0 latest=2.0 | " + ext + ": update 1.0→2.0");
    } else {
      EXPECT_EQ(code, 2);
      EXPECT_EQ(Contents(ext).at("manifest.json"), ExtensionFiles("1.0").at("manifest.json"));
      EXPECT_EQ(w.log().back(), "manual code=2 latest.json: verify: 서명이 맞지 않음");
      EXPECT_EQ(state::ReadStatus(ext, file::OS()).status.LastResult, "verify-failed");
    }
  }
}

// A staged rollout holds back only the scheduler's runs whose bucket lies at
// or above the share offered at the run's clock.
TEST(Run, RolloutHoldsBackScheduledRunsByBucket) {
  // With days given, the share rises evenly from percent to 100: 5 of 10 days from 0 % gives 50 %.
  // An installation is let in when its bucket is below the share, so at 50 % bucket 49 updates and
  // bucket 50 waits.
  const std::string start = "2025-06-10T15:06:40Z";  // 5 days before kNow
  struct Case {
    std::string rollout;
    int bucket;
    Args args;
    bool updates;
  } cases[] = {
      {R"({"percent":0,"start":")" + start + R"("})", 0, {.Background = true}, false},
      {R"({"percent":0,"start":")" + start + R"("})", 0, {}, true},  // a person asked
      {R"({"percent":0,"start":")" + start + R"("})", 0, {.Background = true, .Force = true}, true},
      {R"({"percent":100,"start":")" + start + R"("})", 99, {.Background = true}, true},
      // 0 % rising to 100 % over 10 days: 50 % after 5 days.
      {R"({"percent":0,"start":")" + start + R"(","days":10})", 49, {.Background = true}, true},
      {R"({"percent":0,"start":")" + start + R"(","days":10})", 50, {.Background = true}, false},
      // Two installations at 30 %.
      {R"({"percent":30,"start":")" + start + R"("})", 12, {.Background = true}, true},
      {R"({"percent":30,"start":")" + start + R"("})", 87, {.Background = true}, false},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    World w;
    w.release.Publish("2.0", ExtensionFiles("2.0"), R"(,"rollout":)" + c.rollout);
    w.ext("ext", "1.0");
    // Stores the bucket as an earlier run would have. The run must use this value, and the Draw
    // function below fails the test if a new one is drawn.
    WriteFile(w.data + "/rollout-bucket", std::to_string(c.bucket) + "\n");
    // The folder is recorded in a profile and not passed as Dir, so it is found the way the
    // scheduler's runs find it.
    const std::string prefs = w.home / ".config/google-chrome/Default/Preferences";
    WriteFile(prefs, R"({"extensions":{"settings":{")" + std::string(consts::ExtensionID()) +
                         R"(":{"path":")" + (w.home / "ext") + R"("}}}})");
    Deps d = w.deps();
    d.Draw = [] {
      ADD_FAILURE() << "the kept bucket is used";
      return 0;
    };
    // Being held back is not an error: the code is 0 either way. Only the folder, the archive
    // requests and the log line tell the two apart.
    EXPECT_EQ(run::Run(Context(), c.args, d), 0);
    const bool updated =
        Contents(w.home / "ext").at("manifest.json") == ExtensionFiles("2.0").at("manifest.json");
    EXPECT_EQ(updated, c.updates);
    EXPECT_EQ(w.release.Requests("/downloads/zorvent-2.0.zip"), c.updates ? 1u : 0u);
    if (!c.updates) {
      EXPECT_EQ(w.log().back().rfind("background code=0 latest=2.0 단계적 배포: 이 설치(bucket " +
                                         std::to_string(c.bucket) + ")",
                                     0),
                0u)
          << w.log().back();
    }
  }
}

TEST(Run, RolloutBucketIsDrawnOnceAndKept) {
  World w;
  // At 0 percent each bucket is held back, so the second run faces the same decision and needs the
  // bucket again.
  w.release.Publish("2.0", ExtensionFiles("2.0"),
                    R"(,"rollout":{"percent":0,"start":"2025-06-10T15:06:40Z"})");
  const auto ext = w.ext("ext", "1.0");
  int draws = 0;
  Deps d = w.deps();
  d.Draw = [&draws] {
    ++draws;
    return 42;
  };
  const std::string prefs = w.home / ".config/google-chrome/Default/Preferences";
  WriteFile(prefs, R"({"extensions":{"settings":{")" + std::string(consts::ExtensionID()) +
                       R"(":{"path":")" + ext + R"("}}}})");
  EXPECT_EQ(run::Run(Context(), {.Background = true}, d), 0);
  EXPECT_EQ(run::Run(Context(), {.Background = true}, d), 0);
  // The second run reads the number from the file. Were it drawn anew each time, an installation
  // could slip into a rollout merely by running often.
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(ReadFile(w.data + "/rollout-bucket"), "42\n");
}

// What a run killed in the middle of an overwrite leaves: new files under the
// old manifest.json, a complete backup of the old version and a record of the
// work. The next background run first puts the old version back, then
// updates: the folder ends fully updated and the backup still holds the old
// version, byte for byte.
TEST(Run, BackgroundRunRecoversAKilledOverwriteThenUpdates) {
  World w;
  const auto ext = w.ext("ext", "1.0");
  // Gives the folder a status file before the backup is taken, as an installed folder would have.
  // The comparisons further down leave it out, because runs rewrite it.
  WriteFile(ext + "/zorvent-updater.json",
            state::EncodeStatus(state::Fresh(state::Auto::Off, "1.0", consts::Version())));
  const auto old = Contents(ext);
  const std::string backup = apply::BackupDir(w.data, ext);
  ASSERT_TRUE(apply::Backup(ext, backup, file::OS()).ok());
  // Writes the journal record that a run leaves while it overwrites: the folder, the step and the
  // version being replaced. Without it the next run would have no sign that the mixed files are
  // unfinished work.
  ASSERT_TRUE(apply::Begin(w.data,
                           {.Target = ext, .Step = apply::Step::Overwrite, .Version = "1.0"},
                           file::OS())
                  .ok());
  // Two files are already new while manifest.json still says 1.0. Judged by its version alone the
  // folder would look like a sound 1.0, and backing it up in this state would destroy the good
  // backup.
  WriteFile(ext + "/background.js", ExtensionFiles("2.0").at("background.js"));
  WriteFile(ext + "/popup/popup.html", ExtensionFiles("2.0").at("popup/popup.html"));

  EXPECT_EQ(run::Run(Context(), {.Background = true, .Dir = ext}, w.deps()), 0);
  const auto log = w.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "복구: " + ext + " 의 중단된 작업을 백업 v1.0 로 되돌림");
  EXPECT_EQ(log[1], "background code=0 latest=2.0 | " + ext + ": update 1.0→2.0");
  auto now = Contents(ext);
  now.erase("zorvent-updater.json");
  EXPECT_EQ(now, ExtensionFiles("2.0"));
  EXPECT_EQ(state::ReadStatus(ext, file::OS()).status.ExtVersion, "2.0");
  // The record must be gone once the work is finished, or a later run would put the old version
  // back again.
  EXPECT_FALSE(Exists(w.data + "/journal"));

  // Rolling back shows what the backup holds: the original 1.0, not the mixture of old and new
  // files that the recovery started from.
  EXPECT_EQ(run::Run(Context(), {.Rollback = true, .Dir = ext}, w.deps()), 0);
  auto back = Contents(ext);
  auto want = old;
  back.erase("zorvent-updater.json");
  want.erase("zorvent-updater.json");
  EXPECT_EQ(back, want);
}

// A folder named through a link is the link's target, the folder the
// browser loads: backed up, updated and rolled back as itself.
TEST(Run, AFolderNamedThroughALinkIsItsTarget) {
  World w;
  const auto ext = w.ext("ext", "1.0");
  const std::string link = w.home / "link";
  ASSERT_EQ(::symlink(ext.c_str(), link.c_str()), 0);
  EXPECT_EQ(run::Run(Context(), {.Dir = link}, w.deps()), 0);
  EXPECT_EQ(Contents(ext).at("background.js"), "// background 2.0");
  EXPECT_EQ(w.ui->summaries.back().Outcomes.at(0).Dir, ext);
  // The backup's place is derived from the target's path, not the link's. The same folder reached
  // by either path thus shares one backup, and the rollback through the link below finds it.
  EXPECT_EQ(Contents(apply::BackupDir(w.data, ext)).at("background.js"), "// background 1.0");
  EXPECT_EQ(run::Run(Context(), {.Rollback = true, .Dir = link}, w.deps()), 0);
  EXPECT_EQ(Contents(ext).at("background.js"), "// background 1.0");
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link itself stays";
}

// A folder named through a link that leads to no folder is refused with a
// line of its own, in both languages, and nothing of it is read or changed:
// named with --dir (no folder asked for then; code 3 when it is the only
// one), typed by the person, or recorded in a profile beside a folder that
// is updated as usual.
TEST(Run, ALinkThatLeadsToNoFolderIsRefused) {
  struct Case {
    const char* name;
    // Makes the link at `link` in the world; gives the run's arguments.
    std::function<Args(World&, const std::string& link)> make;
    int code;
    std::string why;   // the system's reason, as the line ends
    bool alsoUpdated;  // a folder found beside it is updated
  };
  const std::vector<Case> cases = {
      {"--dir names a link whose folder is gone",
       [](World& w, const std::string& link) {
         // The target is not created, so the link dangles. The test later checks that the run did
         // not create it either.
         EXPECT_EQ(::symlink((w.home / "gone").c_str(), link.c_str()), 0);
         return Args{.Dir = link};
       },
       3, "no such file or directory", false},
      {"--dir names a link that loops",
       [](World&, const std::string& link) {
         // The link points to itself, so following it fails with a different system error than a
         // missing target. That text has to reach the person unchanged.
         EXPECT_EQ(::symlink(link.c_str(), link.c_str()), 0);
         return Args{.Dir = link};
       },
       3, "too many levels of symbolic links", false},
      {"the folder typed is a link whose folder is gone",
       [](World& w, const std::string& link) {
         EXPECT_EQ(::symlink((w.home / "gone").c_str(), link.c_str()), 0);
         w.ui->pick = {link, true};
         return Args{};
       },
       3, "no such file or directory", false},
      {"a profile records it beside a folder that is there",
       [](World& w, const std::string& link) {
         EXPECT_EQ(::symlink((w.home / "gone").c_str(), link.c_str()), 0);
         const auto ext = w.ext("ext", "1.0");
         // The link sits in the profile named Default and the good folder in Other, so the refused
         // one must not stop the search or the update of its neighbour.
         for (const auto& [profile, dir] : {std::pair{"Default", link}, std::pair{"Other", ext}}) {
           WriteFile(w.home / (std::string(".config/google-chrome/") + profile + "/Preferences"),
                     R"({"extensions":{"settings":{")" + std::string(consts::ExtensionID()) +
                         R"(":{"path":")" + dir + R"("}}}})");
         }
         return Args{};
       },
       0, "no such file or directory", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string link = w.home / "link";
    const Args a = c.make(w, link);
    EXPECT_EQ(run::Run(Context(), a, w.deps()), c.code);
    ASSERT_EQ(w.ui->summaries.size(), 1u);
    const ui::Summary& s = w.ui->summaries[0];
    ASSERT_FALSE(s.Outcomes.empty());
    // Refused folders come after the ones worked on. In the row with two folders this is the
    // second outcome, although its profile is written first.
    const ui::Outcome& refused = s.Outcomes.back();
    EXPECT_EQ(refused.What, ui::Fate::Refused);
    const std::string why = "stat " + link + ": " + c.why;
    const auto en = ui::Compose(ui::Lang::En, s), ko = ui::Compose(ui::Lang::Ko, s);
    EXPECT_EQ(en.lines.back(),
              "· " + link + ": refused, a link to a folder that cannot be found (" + why + ")");
    EXPECT_EQ(ko.lines.back(),
              "· " + link + ": 가리키는 폴더를 찾을 수 없는 링크라 거절함(" + why + ")");
    const int picks = int(std::count(w.ui->calls.begin(), w.ui->calls.end(), "PickDir"));
    // `pick.second` is true only in the row where the person types the folder, so it doubles as
    // the expected number of times the picker opens. A refused --dir does not fall back to asking.
    EXPECT_EQ(picks, w.ui->pick.second ? 1 : 0) << "no folder asked for beside a refused one";
    EXPECT_FALSE(Exists(w.home / "gone")) << "nothing made where the link leads";
    ASSERT_FALSE(w.log().empty());
    EXPECT_NE(w.log().back().find(" | " + link + ": 거절 " + why), std::string::npos)
        << w.log().back();
    if (c.alsoUpdated) {
      EXPECT_EQ(Contents(w.home / "ext").at("background.js"), "// background 2.0");
      EXPECT_EQ(s.Outcomes.size(), 2u);
      EXPECT_EQ(en.final, ui::T(ui::Lang::En, ui::Msg::Updated, {"1", "2.0"}));
    } else {
      EXPECT_EQ(s.Outcomes.size(), 1u);
      // The person who typed the folder is not told that none was found.
      EXPECT_EQ(en.final, w.ui->pick.second ? "" : ui::T(ui::Lang::En, ui::Msg::NotFound));
      EXPECT_EQ(w.release.server.Seen().size(), 0u) << "no request for no folder";
    }
  }
}

// A task registered by an earlier version starts the installed copy itself:
// any run of the copy that takes the run lock registers the task again with
// the starter, and says so in the log, before its own work, whose code and
// line stay as they are. Nothing where automatic updates are off, where the
// starter is there, or for --status.
TEST(Run, TheInstalledCopyRegistersAnOlderTaskAgainWithItsStarter) {
  struct Case {
    const char* name;
    bool needsStarter, enabled;
    Args args;
    bool failEnable;
    // The text of the first log entry. A row with any text, the scheduler's refusal included,
    // expects one Install and one Enable attempt; an empty one expects neither.
    std::string logged;  // "" when nothing happens
  } cases[] = {
      {"an update run",
       true,
       true,
       {},
       false,
       "예약 작업을 시작 프로그램으로 다시 등록함: /data/zorvent-updater"},
      {"a background run",
       true,
       true,
       {.Background = true},
       false,
       "예약 작업을 시작 프로그램으로 다시 등록함: /data/zorvent-updater"},
      {"a rollback",
       true,
       true,
       {.Rollback = true},
       false,
       "예약 작업을 시작 프로그램으로 다시 등록함: /data/zorvent-updater"},
      {"the scheduler refuses", true, true, {}, true, "예약 작업을 다시 등록하지 못함: refused"},
      {"automatic updates are off", true, false, {}, false, ""},
      {"the starter is there", false, true, {}, false, ""},
      {"--status", true, true, {.Status = true}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const auto ext = w.ext("ext", "1.0");
    w.self->installed = true;
    w.self->needsStarter = c.needsStarter;
    w.schedule->enabled = c.enabled;
    // Makes Enable fail after Install has succeeded. The update must still go through with code 0,
    // since registering the task again is a side job.
    if (c.failEnable) w.schedule->fail = Error::Text("refused");
    Args a = c.args;
    a.Dir = ext;
    const int code = run::Run(Context(), a, w.deps());
    const bool migrates = !c.logged.empty();
    const std::vector<std::string> registered{"Enable /data/zorvent-updater"};
    EXPECT_EQ(w.schedule->calls, migrates ? registered : std::vector<std::string>{});
    EXPECT_EQ(std::count(w.self->calls.begin(), w.self->calls.end(), "Install"), migrates ? 1 : 0);
    const auto entries = w.log();
    if (migrates) {
      // At least two entries: the one about the task, first, and then the run's own.
      ASSERT_GE(entries.size(), 2u);
      EXPECT_EQ(entries[0], c.logged);
    } else {
      for (const auto& e : entries) EXPECT_EQ(e.find("예약 작업"), std::string::npos) << e;
    }
    // The run's own work and code are those of any such run.
    if (a.Status) {
      EXPECT_EQ(code, 0);
    } else if (a.Rollback) {
      // Code 3 is what a rollback without any backup gives, and registering the task again does
      // not alter it.
      EXPECT_EQ(code, 3) << "no backup yet";
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(Contents(ext).at("background.js"), "// background 2.0");
    }
  }
}

// A data folder the user does not own alone is never written and its
// records never acted on: the run ends with code 4 before any request, and
// says the data folder is why.
TEST(Run, TheDataFolderMustBeTheUsersOwn) {
  struct Case {
    const char* name;
    std::function<void(World&, Deps&)> make;
  };
  const std::vector<Case> cases = {
      {"no home", [](World&, Deps& d) { d.Home = ""; }},
      {"others may write into it",
       [](World& w, Deps&) { ASSERT_EQ(::chmod(w.data.c_str(), 0777), 0); }},
      {"it belongs to another user", [](World&, Deps& d) { d.User = [] { return 4242; }; }},
      {"its log is a link",
       [](World& w, Deps&) {
         ASSERT_EQ(::symlink((w.home / "private").c_str(), (w.data + "/update.log").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const auto ext = w.ext("ext", "1.0");
    const auto victim = w.ext("victim", "1.0");
    WriteFile(w.home / "private", "a private file");
    // A record planted in the data folder, naming another folder and a
    // backup that would empty it.
    ASSERT_TRUE(apply::Begin(w.data,
                             {.Target = victim, .Step = apply::Step::Restore, .Version = "0.1"},
                             file::OS())
                    .ok());
    // The planted backup holds nothing but a manifest.json. Restoring it would leave the victim
    // folder without its other files, so acting on the record could not go unnoticed.
    Plant(apply::BackupDir(w.data, victim), {{"manifest.json", testing::ManifestOf("0.1")}});
    Deps d = w.deps();
    // Comes after the planting, because that is what creates the data folder that two of the rows
    // then change. The snapshot below is taken later still, so it includes the row's own change.
    c.make(w, d);
    const auto before = Contents(w.data);
    EXPECT_EQ(run::Run(Context(), {.Dir = ext}, d), 4);
    EXPECT_EQ(Contents(ext), ExtensionFiles("1.0"));
    EXPECT_EQ(Contents(victim), ExtensionFiles("1.0"));
    EXPECT_EQ(Contents(w.data), before) << "nothing written";
    EXPECT_EQ(w.release.server.Seen().size(), 0u);
    ASSERT_EQ(w.ui->summaries.size(), 1u);
    EXPECT_NE(ui::Compose(ui::Lang::En, w.ui->summaries[0]).final.find("data folder"),
              std::string::npos);
  }
  // With an empty home, joining paths carelessly would give a path relative to the current folder,
  // and the data would land beside the test.
  EXPECT_FALSE(Exists(".local/share/zorvent")) << "never a data folder relative to here";
}

// A busy server costs retries, not the run: the texts and codes are those of
// a run that met no trouble, and one log line tells of the retries.
TEST(Run, RetriesShowOnlyInOneLogLine) {
  World w;
  const std::string path = "/downloads/zorvent-2.0.zip";
  auto client = manifest::NewClient(w.release.server.Options());
  // Fetches the archive before the handler below takes over its path, so the third answer can be
  // the genuine bytes and pass the check against latest.json.
  const std::string zip =
      *manifest::Get(Context(), *client, "https://dl.zorvent.app" + path, 1 << 20);
  int calls = 0;
  w.release.server.On("dl.zorvent.app", path, [&](const httplib::Request&, httplib::Response& res) {
    // Requests one and two get 503 and the third gets the archive, which makes the two retries the
    // log line reports.
    if (calls++ < 2) {
      res.status = 503;
      return;
    }
    res.set_content(zip, "application/zip");
  });
  const auto ext = w.ext("ext", "1.0");
  EXPECT_EQ(run::Run(Context(), {.Dir = ext}, w.deps()), 0);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(w.log(), (std::vector<std::string>{
                         "manual 재시도 2번(마지막: https://dl.zorvent.app" + path + " → 503)",
                         "manual code=0 latest=2.0 | " + ext + ": update 1.0→2.0"}));
  EXPECT_EQ(ExitStatus(w.ui->summaries.at(0).Code), 0);
}

// --status reads and tells; it takes no lock, asks the network nothing and
// writes nothing.
TEST(Run, StatusReportsWithoutChangingAnything) {
  World w;
  // Set on the type and not on w.self because the member is static. It shows up only once
  // `installed` is true.
  FakeSelf::installedVersion = "1.0.1";
  const auto updated = w.ext("updated", "1.0"), failed = w.ext("failed", "1.5"),
             fresh = w.ext("fresh", "1.2");
  ASSERT_EQ(run::Run(Context(), {.Dir = updated}, w.deps()), 0);  // 1.0 → 2.0, backup 1.0
  // Switched on between the two runs on purpose. Each status file keeps the state at its own
  // check, so "updated" reads off and "failed" reads on, while the general line further down shows
  // the present state.
  w.schedule->enabled = true;
  w.self->installed = true;
  w.release.server.On("zorvent.app", "/downloads/latest.json",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  ASSERT_EQ(run::Run(Context(), {.Dir = failed}, w.deps()), 2);
  // A snapshot of the whole home, data folder and extension folders included, taken after the runs
  // that are meant to write.
  const auto before = Contents(w.home.path());
  const std::size_t requests = w.release.server.Seen().size();

  struct Case {
    std::string dir;
    std::vector<std::string> want;
  } cases[] = {
      {updated,
       {"· " + updated + ": v2.0",
        "  last check 2025-06-15T15:06:40.000Z: updated, automatic "
        "updates off",
        "  backup v1.0"}},
      {failed,
       {"· " + failed + ": v1.5",
        "  last check 2025-06-15T15:06:40.000Z: verify-failed, automatic updates on",
        "  no backup"}},
      {fresh, {"· " + fresh + ": v1.2", "  never checked", "  no backup"}},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    w.ui->messages.clear();
    EXPECT_EQ(run::Run(Context(), {.Dir = c.dir, .Status = true}, w.deps()), 0);
    ASSERT_GE(w.ui->messages.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(w.ui->messages.begin(), w.ui->messages.begin() + 3), c.want);
    EXPECT_EQ(w.ui->messages[3], "Automatic updates: on");
    EXPECT_EQ(w.ui->messages[4], "Installed updater: v1.0.1");
    EXPECT_EQ(w.ui->messages[5], "Recent log entries:");
    // Three lines for the folder, then the schedule, the installed copy and the log heading make
    // six. After them comes one line per log entry, which holds as long as the log is short enough
    // to be shown whole.
    EXPECT_EQ(w.ui->messages.size(), 6u + w.log().size());
  }
  w.schedule->enabled = false;
  w.self->installed = false;
  w.ui->messages.clear();
  Deps ko = w.deps();
  ko.Lang = ui::Lang::Ko;
  EXPECT_EQ(run::Run(Context(), {.Dir = fresh, .Status = true}, ko), 0);
  EXPECT_EQ(w.ui->messages[1], "  확인 기록 없음");
  EXPECT_EQ(w.ui->messages[3], "자동 업데이트: 끔");
  EXPECT_EQ(w.ui->messages[4], "설치된 업데이터 없음");

  EXPECT_EQ(Contents(w.home.path()), before) << "nothing written";
  EXPECT_EQ(w.release.server.Seen().size(), requests) << "no request";
  EXPECT_EQ(w.schedule->calls.size(), 0u);

  w.ui->messages.clear();
  // No folder is named and no profile exists, so the search comes back empty. Status then gives
  // code 3 like other runs, but through a message and without opening the picker.
  EXPECT_EQ(run::Run(Context(), {.Status = true}, w.deps()), 3) << "no folder found";
  EXPECT_EQ(w.ui->messages.front(), ui::T(ui::Lang::En, ui::Msg::NotFound));
}

TEST(Channel, TheChannelsReleaseOnlyWhenNewer) {
  struct Case {
    std::string stable, channel;
    bool wins;
  } cases[] = {
      {"2.0", "2.1", true},        {"2.0", "2.0", false},  {"2.0", "1.9", false},
      {"1.9", "1.10", true},       {"1.10", "1.9", false}, {"2.0", "2.0.0.1", true},
      {"2.0.1", "2.0.0.9", false}, {"2.0", "3", true},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(channelWins({.Version = c.stable}, {.Version = c.channel}), c.wins);
  }
}

// A run on a channel: both documents, then the newer release through the
// same pass (its archive, its rollout, its expiry); a run that never opted
// in asks for nothing but the default documents.
TEST(Channel, ARunTakesTheNewerOfTheChannelAndTheDefault) {
  const std::string kChannelDoc = "/downloads/channels/beta/latest.json";
  // Two weeks before kNow, far outside the 5 minutes of grace.
  const std::string expired = R"(,"expires":"2025-06-01T00:00:00Z")";
  // A rollout at 0 percent with no days: it holds back each scheduled run, while a person's run
  // takes the release anyway.
  const std::string held = R"(,"rollout":{"percent":0,"start":"2025-06-10T15:06:40Z"})";
  enum class Beta { Absent, Published, BadSignature, Refused500 };
  struct Case {
    // Without a value the file is not written and the channel is not asked for. The "../../etc"
    // row shows that an unusable name is treated the same way, with a log entry, and does not
    // become part of a request path.
    std::optional<std::string> kept;  // the data folder's channel file
    Beta beta;
    std::string betaVersion, betaMembers;
    Args args;
    int code;
    std::string installed;        // the folder's version afterwards
    // A good or absent document is asked for once, a pair whose signature does not match twice,
    // and a host that answers 500 three times, which is two retries.
    std::size_t channelRequests;  // a mismatched pair is asked again, an overloaded host too
    std::string note;             // a log entry the run must leave (a prefix)
  } cases[] = {
      // clang-format off
      {{}, Beta::Published, "2.1", "", {}, 0, "2.0", 0, ""},
      {"beta\n", Beta::Published, "2.1", "", {}, 0, "2.1", 1,
       "채널 beta: 채널 판 2.1, 기본 판 2.0 → 2.1"},
      {"beta\n", Beta::Published, "1.9", "", {}, 0, "2.0", 1,
       "채널 beta: 채널 판 1.9, 기본 판 2.0 → 2.0"},
      {"beta\n", Beta::Published, "2.0", "", {}, 0, "2.0", 1, ""},
      {"beta\n", Beta::Absent, "", "", {}, 0, "2.0", 1,
       "채널 beta: /downloads/channels/beta/latest.json 없음, 기본 판 2.0"},
      {"beta\n", Beta::BadSignature, "2.1", "", {}, 2, "1.0", 2,
       "manual code=2 latest.json: 채널 beta: verify: 서명이 맞지 않음"},
      {"beta\n", Beta::Refused500, "", "", {}, 6, "1.0", 3,
       "manual code=6 latest.json: 채널 beta: network"},
      {"beta\n", Beta::Published, "2.1", expired, {}, 2, "1.0", 1,
       "manual code=2 latest.json: 채널 beta: verify: channels/beta/latest.json 의 유효 기간이 "
       "지났음"},
      {"beta\n", Beta::Published, "2.1", held, {.Background = true}, 0, "1.0", 1,
       "background code=0 latest=2.1 단계적 배포"},
      {"beta\n", Beta::Published, "2.1", held, {}, 0, "2.1", 1, ""},
      {"../../etc\n", Beta::Published, "2.1", "", {}, 0, "2.0", 0,
       "채널 파일을 읽지 못해 기본 판을 씀"},
      // clang-format on
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    World w;
    if (c.kept) WriteFile(w.data + "/channel", *c.kept);
    switch (c.beta) {
      case Beta::Absent:
        break;
      case Beta::Published:
        w.release.PublishChannel("beta", c.betaVersion, ExtensionFiles(c.betaVersion),
                                 c.betaMembers);
        break;
      case Beta::BadSignature:
        w.release.PublishChannel("beta", c.betaVersion, ExtensionFiles(c.betaVersion));
        // Replaces just the signature of the published channel document, with one by a new key
        // over other text. The default release stays valid, yet the run ends with code 2: a
        // channel that fails its check is not quietly skipped.
        w.release.server.Serve("zorvent.app", kChannelDoc + ".sig",
                               testing::Signer().SignBase64("another document"));
        break;
      case Beta::Refused500:
        w.release.server.On(
            "zorvent.app", kChannelDoc,
            [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        break;
    }
    const auto ext = w.ext("ext", "1.0");
    // A scheduled run finds its folder by discovery.
    WriteFile(w.home / ".config/google-chrome/Default/Preferences",
              R"({"extensions":{"settings":{")" + std::string(consts::ExtensionID()) +
                  R"(":{"path":")" + ext + R"("}}}})");
    // A fixed bucket keeps the rollout rows independent of any draw. At 0 percent 50 is held back
    // like any other number.
    WriteFile(w.data + "/rollout-bucket", "50\n");
    Args a = c.args;
    // A manual run is given the folder, while a background run has to find it through the profile
    // written above.
    if (!a.Background) a.Dir = ext;
    EXPECT_EQ(run::Run(Context(), a, w.deps()), c.code)
        << testing::ReadFile(w.data + "/update.log");
    EXPECT_EQ(Contents(ext).at("manifest.json"), ExtensionFiles(c.installed).at("manifest.json"));
    EXPECT_EQ(w.release.Requests(kChannelDoc), c.channelRequests);
    EXPECT_EQ(w.release.Requests("/downloads/latest.json"), 1u) << "the default document always";
    if (!c.note.empty()) {
      const auto log = w.log();
      // Searches all entries, because the note about the channel is a separate entry and its place
      // in the log is not what this test fixes.
      EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&c](const std::string& e) {
        return e.rfind(c.note, 0) == 0;
      })) << ::testing::PrintToString(log);
    }
    if (c.code == 0 && c.installed != "1.0") {
      // The archive of the release that won was fetched exactly once, so both documents feed a
      // single update pass.
      EXPECT_EQ(w.release.Requests("/downloads/zorvent-" + c.installed + ".zip"), 1u);
    }
    if (c.kept && *c.kept == "beta\n") {
      EXPECT_EQ(ReadFile(w.data + "/channel"), "beta\n");
    }
  }
}

// --channel keeps the choice, says so, and the same run already takes it;
// --channel stable removes the choice, and later runs fetch the default
// documents alone. --status shows a kept channel, and nothing otherwise.
TEST(Channel, ChosenKeptShownAndLeft) {
  World w;
  w.release.PublishChannel("beta", "2.1", ExtensionFiles("2.1"));
  const auto ext = w.ext("ext", "1.0");
  const std::string kept = w.data + "/channel";

  EXPECT_EQ(run::Run(Context(), {.Dir = ext, .Channel = "beta"}, w.deps()), 0);
  EXPECT_EQ(ReadFile(kept), "beta\n");
  EXPECT_EQ(Contents(ext).at("background.js"), "// background 2.1");
  // The message about the kept choice comes before Start: the choice is stored first, and the run
  // that follows reads it.
  EXPECT_EQ(w.ui->calls, (std::vector<std::string>{"Message", "Start", "Done", "Close"}));
  EXPECT_EQ(w.ui->messages.at(0),
            "From now on, updates come from the \"beta\" channel, or from the default release "
            "when it is newer.");

  w.ui->messages.clear();
  EXPECT_EQ(run::Run(Context(), {.Dir = ext, .Status = true}, w.deps()), 0);
  EXPECT_NE(std::find(w.ui->messages.begin(), w.ui->messages.end(),
                      "Channel: beta (the default release when it is newer)"),
            w.ui->messages.end())
      << ::testing::PrintToString(w.ui->messages);

  w.ui->messages.clear();
  Deps ko = w.deps();
  ko.Lang = ui::Lang::Ko;
  EXPECT_EQ(run::Run(Context(), {.Dir = ext, .Channel = "stable"}, ko), 0);
  EXPECT_FALSE(Exists(kept));
  EXPECT_EQ(w.ui->messages.at(0),
            "이제 기본 판만 받습니다. 이미 깔린 더 새 시험판은 기본 판이 그보다 새로워질 때까지 "
            "그대로 둡니다.");
  EXPECT_EQ(Contents(ext).at("background.js"), "// background 2.1") << "newer, left as is";

  // The count so far is the baseline. Publishing 2.2 on the channel next makes a run that still
  // followed it visible twice over, by another request and by a folder at 2.2.
  const std::size_t asked = w.release.Requests("/downloads/channels/beta/latest.json");
  w.release.PublishChannel("beta", "2.2", ExtensionFiles("2.2"));
  w.ui->messages.clear();
  EXPECT_EQ(run::Run(Context(), {.Dir = ext}, w.deps()), 0);
  EXPECT_EQ(w.release.Requests("/downloads/channels/beta/latest.json"), asked);
  EXPECT_EQ(Contents(ext).at("background.js"), "// background 2.1");
  EXPECT_EQ(run::Run(Context(), {.Dir = ext, .Status = true}, w.deps()), 0);
  for (const auto& m : w.ui->messages) EXPECT_EQ(m.rfind("Channel:", 0), std::string::npos) << m;

  // A choice that cannot be kept ends the run before it starts.
  WriteFile(w.data + "/channel.tmp/x", "a folder where the temporary file goes");
  w.ui->calls.clear();
  EXPECT_EQ(run::Run(Context(), {.Dir = ext, .Channel = "beta"}, w.deps()), 4);
  EXPECT_EQ(w.ui->calls, (std::vector<std::string>{"Message", "Close"}));
  EXPECT_EQ(w.ui->messages.back().rfind("Could not keep the channel choice: ", 0), 0u)
      << w.ui->messages.back();
  // The failed attempt leaves no choice behind, so later runs stay on the default release.
  EXPECT_FALSE(Exists(kept));
}

// A person at a terminal sees the archive download move, on the stream the
// entry point names; the line is gone when the run shows its summary. A
// background run draws nothing even when given the stream.
// The windowed front end's progress events, too, go to a person only.
TEST(Run, ProgressEventsOnlyForAPerson) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "manual");
    World w;
    int events = 0;
    Deps d = w.deps();
    // The second argument, the total, is optional because a size may be unknown. The test counts
    // events and does not check their values.
    d.ProgressTo = [&events](std::int64_t, std::optional<std::int64_t>) { ++events; };
    EXPECT_EQ(run::Run(Context(), {.Background = background, .Dir = w.ext("ext", "1.0")}, d), 0);
    if (background) {
      EXPECT_EQ(events, 0);
    } else {
      EXPECT_GT(events, 0);
    }
  }
}

TEST(Run, ProgressOnlyForAPersonAndErasedAfterwards) {
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "manual");
    World w;
    std::ostringstream err;
    Deps d = w.deps();
    d.ProgressOut = &err;
    EXPECT_EQ(run::Run(Context(), {.Background = background, .Dir = w.ext("ext", "1.0")}, d), 0);
    if (background) {
      EXPECT_EQ(err.str(), "");
      continue;
    }
    const std::string shown = err.str();
    EXPECT_EQ(shown.rfind("\rDownloading the release ", 0), 0u) << shown;
    EXPECT_NE(shown.find("100% "), std::string::npos) << shown;
    // Guards the subtraction below: on a string shorter than two characters size() - 2 would wrap
    // round to a huge number.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.back(), '\r');
    // Finds the last '\r' but one; between the two there may be nothing but spaces. For "\rab\r
    // \r", of size 7, the search starts at 5 and gives 3, and the substring from 4 with length 7 -
    // 3 - 2 = 2 is the two blanks.
    const std::size_t erase = shown.rfind('\r', shown.size() - 2);
    EXPECT_EQ(shown.substr(erase + 1, shown.size() - erase - 2).find_first_not_of(' '),
              std::string::npos)
        << "ends with the line blanked out";
  }
}

TEST(MaybeJitter, WaitsOnlyAfterARecentCheckOffLinux) {
  struct Case {
    const char* os;
    // The limit lies between 11 and 13 hours. One recent folder is enough, as the windows row
    // shows with its third stamp. Empty or unreadable stamps, such as month 13, count as no check,
    // while a stamp in the future counts as recent.
    std::vector<std::string> stamps;  // one folder each
    bool waits;
  } cases[] = {
      {"darwin", {timefmt::UTCMillis(kNow - hours(11))}, true},
      {"darwin", {timefmt::UTCMillis(kNow - hours(13))}, false},
      {"windows",
       {"", timefmt::UTCMillis(kNow - hours(13)), timefmt::UTCMillis(kNow - hours(1))},
       true},
      {"darwin", {"2025-13-01T00:00:00Z", "garbage", ""}, false},
      {"darwin", {timefmt::UTCMillis(kNow + hours(5))}, true},
      {"darwin", {"2025-06-15T23:00:00+09:00"}, true},             // 14:00Z, an hour before now
      {"darwin", {"2025-06-14T23:00:00.123456789-03:00"}, false},  // 02:00Z, 13 h before
      {"linux", {timefmt::UTCMillis(kNow - hours(1))}, false},
      {"darwin", {}, false},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    World w;
    Deps d = w.deps();
    d.OS = c.os;
    d.Files = &file::OS();
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < c.stamps.size(); ++i) {
      const std::string dir = w.home / ("f" + std::to_string(i));
      std::filesystem::create_directories(dir);
      ASSERT_TRUE(
          state::WriteStatus(dir, {.Schema = 1, .LastCheckAt = c.stamps[i]}, file::OS()).ok());
      folders.push_back(dir);
    }
    // Called directly with ready-made folders, so the count of sleeps can come from nothing but
    // the jitter.
    maybeJitter(d, folders);
    EXPECT_EQ(w.sleeps, c.waits ? 1 : 0) << c.os << " " << (c.stamps.empty() ? "" : c.stamps[0]);
  }
}

TEST(Codes, Table) {
  using apply::Action;
  // Builds an outcome from the two fields the code depends on: the decision and the error.
  auto o = [](Action a, std::optional<Error> e = std::nullopt) {
    apply::Outcome x;
    x.Decision = a;
    x.Err = std::move(e);
    return x;
  };
  const Error net = Error::Wrap(Kind::Network, "n"), perm = Error::Wrap(Kind::Permission, "p");
  const Error ver = Error::Wrap(Kind::Verify, "v"), wr = Error::Wrap(Kind::Write, "w");
  // Folders that are not Zorvent's are left out, errors and all, and if no others remain the code
  // is 3. A network error yields to a permission, verify or write error wherever it stands in the
  // list. An error without a kind counts as a write failure, and one given a second kind keeps the
  // code of its first: network, then verify, is 6.
  struct Case {
    std::vector<apply::Outcome> outcomes;
    int want;
  } cases[] = {
      {{}, 3},
      {{o(Action::NotZorvent), o(Action::NotZorvent, wr)}, 3},
      {{o(Action::Update, net), o(Action::Update, perm)}, 5},
      {{o(Action::Update, ver), o(Action::Update, net)}, 2},
      {{o(Action::Update, net), o(Action::UpToDate), o(Action::Update, wr)}, 4},
      {{o(Action::Update, Error::Text("plain"))}, 4},
      {{o(Action::Update, net.With(Kind::Verify))}, 6},
      {{o(Action::UpToDate), o(Action::NotZorvent)}, 0},
      {{o(Action::Newer)}, 0},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(ExitStatus(codeOf(c.outcomes)), c.want);
  }
}

TEST(LogLine, Example) {
  // The two good outcomes show both forms of an entry: an update names the versions on either side
  // of the arrow, while an up-to-date folder needs neither From nor To.
  apply::Outcome a, b, c;
  a.Dir = "/home/user/ext-a", a.Decision = apply::Action::Update, a.From = "2.2.1", a.To = "2.3.0";
  b.Dir = "/home/user/ext-b", b.Decision = apply::Action::UpToDate;
  c.Dir = "/c", c.Decision = apply::Action::Update, c.From = "1", c.To = "2.3.0";
  // With an error set, the entry gives the kind and text of the failure in place of the versions,
  // so From and To do not appear although they are filled in.
  c.Err = Error::Wrap(Kind::Write, "boom");
  EXPECT_EQ(logLine("manual", Code::OK, "2.3.0", {a, b}),
            "manual code=0 latest=2.3.0 | /home/user/ext-a: update 2.2.1→2.3.0 | /home/user/ext-b: "
            "up-to-date");
  EXPECT_EQ(logLine("background", Code::Failed, "2.3.0", {c}),
            "background code=4 latest=2.3.0 | /c: update 실패 write: boom");
}

}  // namespace
}  // namespace zorvent::run
