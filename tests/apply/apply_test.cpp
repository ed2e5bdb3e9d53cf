#include "apply/apply.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "apply/extract.h"
#include "apply/journal.h"
#include "consts/consts.h"
#include "state/status.h"
#include "support/fs.h"
#include "support/matchers.h"
#include "support/memory_host.h"
#include "support/signer.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "support/zip.h"

namespace zorvent::apply {
namespace {

using std::chrono::system_clock;
using testing::Exists;
using testing::FailingFS;
using testing::MemoryHost;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using testing::ZipEntry;

using testing::Contents;
using testing::ContentsWithoutStatus;
using testing::Files;
using testing::ManifestOf;
using testing::Plant;

// The same constant builds the release address, the handlers and the request count, so these
// cannot drift apart.
const std::string kArchivePath = "/downloads/z.zip";

// Most contents carry the version, so a comparison shows which release a file came from. The icon
// covers a file in a subfolder.
Files release(const std::string& version) {
  return {{"manifest.json", ManifestOf(version)},
          {"background.js", "background " + version},
          {"a.js", "a " + version},
          {"img/icon.png", "icon " + version},
          {"sw-build.json", "{}"}};
}

// A release server holding one archive, and a data folder.
struct Engine {
  MemoryHost server;
  TempDir dir;
  std::unique_ptr<manifest::Client> client = manifest::NewClient(server.Options());
  std::string data = dir / "data";
  manifest::ExtRelease rel;
  std::string zip;  // the archive served
  // One microsecond short of the next second, so a time stamp that rounded instead of cutting off
  // would show second 57.
  system_clock::time_point now = system_clock::time_point(std::chrono::seconds(1'740'832'496) +
                                                          std::chrono::microseconds(999'999));

  explicit Engine(const std::string& manifestVersion = "2.0",
                  const std::string& archiveVersion = "2.0") {
    std::vector<ZipEntry> entries;
    for (const auto& [p, c] : release(archiveVersion)) {
      entries.push_back(testing::File("zorvent-extension/" + p, c));
    }
    zip = testing::BuildZip(entries);
    server.Serve("dl.zorvent.app", kArchivePath, zip);
    rel.Version = manifestVersion;
    rel.File = "https://dl.zorvent.app" + kArchivePath;
    rel.Sha256 = testing::Sha256Hex(zip);
  }
  std::string target(const std::string& name, const std::string& version, bool ours = true) {
    const std::string t = dir / name;
    Plant(t, {{"manifest.json", ManifestOf(version, ours)},
              {"background.js", "old " + version},
              {"old-only.js", "old"}});
    return t;
  }
  // A pass at the fixture's clock, with automatic updates recorded as on.
  std::vector<Outcome> run(const std::vector<std::string>& targets, Options o = {},
                           Reinstall reinstall = Reinstall::No) {
    o.Auto = state::Auto::On;
    o.Clock = [this] { return now; };
    if (o.Files == nullptr) o.Files = &file::OS();
    if (o.Fragment.empty()) o.Fragment = std::string(consts::IdentityFragment());
    if (o.UpdaterVersion.empty()) o.UpdaterVersion = std::string(consts::Version());
    if (!o.ResolveFile) o.ResolveFile = manifest::ResolverAt(std::string(consts::BaseURL()));
    return UpdateAll(Context(), *client, rel,
                     Plan(targets, rel.Version, reinstall, consts::IdentityFragment(), *o.Files),
                     data, std::move(o));
  }
  std::size_t archiveRequests() const {
    std::size_t n = 0;
    for (const auto& s : server.Seen()) n += s.path == kArchivePath;
    return n;
  }
};

// The status word the pass wrote for an outcome; empty when none.
std::string word(const Outcome& o) {
  return o.Result ? std::string(state::Word(*o.Result)) : "";
}

state::Status statusOf(const std::string& dir) {
  auto r = state::ReadStatus(dir, file::OS());
  // EXPECT rather than ASSERT, because a Google Test ASSERT cannot be used in a function that
  // returns a value. The empty record is returned after a failure.
  EXPECT_TRUE(r.found) << dir;
  return r.status;
}

TEST(UpdateAll, TwoTargetsOneDownload) {
  Engine e;
  const auto a = e.target("a", "1.0"), b = e.target("b", "1.5");
  auto out = e.run({a, b});
  ASSERT_EQ(out.size(), 2u);
  for (const auto& o : out) {
    EXPECT_EQ(o.Decision, Action::Update);
    EXPECT_FALSE(o.Err.has_value()) << o.Err->text();
    EXPECT_EQ(word(o), "updated");
    EXPECT_EQ(o.To, "2.0");
  }
  EXPECT_EQ(out[0].From, "1.0");
  EXPECT_EQ(out[1].From, "1.5");
  // Two folders were updated from a single download.
  EXPECT_EQ(e.archiveRequests(), 1u);
  for (const auto& t : {a, b}) {
    // The expected folder is the new release, plus the old file it does not contain, plus the
    // status file.
    Files want = release("2.0");
    want["old-only.js"] = "old";
    // Encoding the decoded record again checks the file's exact bytes; the fields themselves are
    // checked just below.
    want["zorvent-updater.json"] = state::EncodeStatus(statusOf(t));
    EXPECT_EQ(Contents(t), want);
    auto s = statusOf(t);
    EXPECT_EQ(s.LastResult, "updated");
    EXPECT_EQ(s.ExtVersion, "2.0");
    // The clock's 999,999 microseconds are cut to 999 milliseconds, not rounded up.
    EXPECT_EQ(s.LastCheckAt, "2025-03-01T12:34:56.999Z");
    EXPECT_EQ(s.Schema, 1);
    EXPECT_TRUE(s.AutoUpdate);
    EXPECT_EQ(s.UpdaterVersion, consts::Version());
  }
  EXPECT_FALSE(Exists(e.data + "/work"));
  EXPECT_TRUE(Exists(BackupDir(e.data, a) + "/old-only.js"));
}

// With more than one lane the status files are written side by side: every
// folder gets its own, and the lines of those that fail come in the plan's
// order, one lane or three.
TEST(UpdateAll, StatusFilesSideBySide) {
  // Fails the status file of the folders named.
  struct FailSome : file::SystemOps {
    std::vector<std::string> folders;
    Result<void> Replace(const std::string& p, const std::function<std::string()>& compose,
                         unsigned mode) override {
      for (const auto& f : folders) {
        if (p.rfind(f + "/", 0) == 0) {
          return Error::Os("replace", p, std::make_error_code(std::errc::no_space_on_device));
        }
      }
      return SystemOps::Replace(p, compose, mode);
    }
  };
  for (std::size_t lanes : {1u, 3u}) {
    SCOPED_TRACE(lanes);
    Engine e;
    const auto a = e.target("a", "2.0"), b = e.target("b", "2.0"), c = e.target("c", "2.0"),
               d = e.target("d", "2.0");
    FailSome fs;
    fs.folders = {b, d};
    auto out = e.run({a, b, c, d}, {.Files = &fs, .Lanes = lanes});
    ASSERT_EQ(out.size(), 4u);
    for (const auto& o : out) EXPECT_EQ(word(o), "up-to-date");
    for (const auto& t : {a, c}) EXPECT_EQ(statusOf(t).LastResult, "up-to-date");
    for (const auto& t : {b, d}) EXPECT_FALSE(Exists(t + "/zorvent-updater.json"));
    const std::string log = ReadFile(e.data + "/update.log");
    const auto atB = log.find("상태 파일 못 씀: "), atD = log.rfind("상태 파일 못 씀: ");
    ASSERT_NE(atB, std::string::npos) << log;
    EXPECT_LT(atB, atD) << log;
    EXPECT_NE(log.find(b, atB), std::string::npos) << log;
    EXPECT_LT(log.find(b, atB), atD) << log;
    EXPECT_NE(log.find(d, atD), std::string::npos) << log;
  }
}

TEST(UpdateAll, NothingToDoFetchesNothing) {
  Engine e;
  // "2.0.0" counts as the same version as the release's "2.0", although the texts differ. The
  // status file still records the folder's own spelling.
  const auto same = e.target("same", "2.0.0"), newer = e.target("newer", "3.0");
  const auto foreign = e.target("foreign", "0.1", false);
  const auto empty = e.dir / "empty";
  std::filesystem::create_directories(empty);
  auto out = e.run({same, newer, foreign, empty});
  EXPECT_EQ(out[0].Decision, Action::UpToDate);
  EXPECT_EQ(out[1].Decision, Action::Newer);
  EXPECT_EQ(out[2].Decision, Action::NotZorvent);
  EXPECT_EQ(out[3].Decision, Action::NotZorvent);
  EXPECT_EQ(word(out[0]), "up-to-date");
  // There is no separate word for a newer folder, so it is recorded as up to date, while its
  // Decision still tells the two apart.
  EXPECT_EQ(word(out[1]), "up-to-date");
  EXPECT_EQ(word(out[2]), "");
  EXPECT_EQ(word(out[3]), "");
  EXPECT_EQ(out[2].From, "");
  EXPECT_TRUE(e.server.Seen().empty());
  EXPECT_FALSE(Exists(e.data + "/work"));
  EXPECT_EQ(statusOf(same).ExtVersion, "2.0.0");
  EXPECT_EQ(statusOf(newer).ExtVersion, "3.0");
  // Folders that are not ours get no status file either, so a pass leaves no trace in them.
  EXPECT_FALSE(Exists(foreign + "/zorvent-updater.json"));
  EXPECT_FALSE(Exists(empty + "/zorvent-updater.json"));
}

TEST(UpdateAll, ForceReinstallsButNeverTouchesForeignFolders) {
  Engine e;
  const auto same = e.target("same", "2.0"), foreign = e.target("foreign", "0.1", false);
  const Files foreignBefore = Contents(foreign);
  // The same version is normally passed over; only Reinstall::Yes makes this folder an update.
  auto out = e.run({same, foreign}, {}, Reinstall::Yes);
  EXPECT_EQ(word(out[0]), "updated");
  EXPECT_EQ(out[1].Decision, Action::NotZorvent);
  EXPECT_EQ(Contents(foreign), foreignBefore);
  // The planted file said "old 2.0", so this text proves the files were really written again.
  EXPECT_EQ(ReadFile(same + "/background.js"), "background 2.0");
}

TEST(UpdateAll, ArchiveVersionMustMatchTheManifestExactly) {
  // Planning would treat 1.2 and 1.2.0 as equal, but the archive's version has to match the
  // advertised one as text.
  Engine e("1.2", "1.2.0");
  const auto a = e.target("a", "1.0"), b = e.target("b", "1.1");
  const Files before = Contents(a);
  auto out = e.run({a, b});
  for (const auto& o : out) {
    ASSERT_TRUE(o.Err.has_value());
    EXPECT_TRUE(o.Err->is(Kind::Verify));
    EXPECT_EQ(o.Err->text(), "verify: 새 판 버전 1.2.0 가 latest.json 1.2 와 다름");
    EXPECT_EQ(word(o), "verify-failed");
  }
  // The status file is the only thing that may differ from before.
  Files want = before;
  want["zorvent-updater.json"] = state::EncodeStatus(statusOf(a));
  EXPECT_EQ(Contents(a), want);
  // The record names the version still in the folder, not the one that was refused.
  EXPECT_EQ(statusOf(a).ExtVersion, "1.0");
  EXPECT_FALSE(Exists(e.data + "/work"));
  EXPECT_FALSE(Exists(BackupDir(e.data, a))) << "nothing was backed up";
}

TEST(UpdateAll, FetchFailuresAreSharedByEveryTarget) {
  struct Case {
    int status;
    const char* result;
  } cases[] = {{404, "verify-failed"}, {503, "network-error"}};
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    Engine e;
    // Takes the place of the archive the constructor served, so each request gets the bare status
    // code.
    e.server.On("dl.zorvent.app", kArchivePath,
                [c](const httplib::Request&, httplib::Response& res) { res.status = c.status; });
    const auto a = e.target("a", "1.0"), b = e.target("b", "1.0");
    auto out = e.run({a, b});
    EXPECT_EQ(word(out[0]), c.result);
    EXPECT_EQ(word(out[1]), c.result);
    // Both targets carry the same error text, as they share the one failed fetch.
    EXPECT_EQ(out[0].Err->text(), out[1].Err->text());
    // One fetch for both targets; a busy server is asked up to three times.
    EXPECT_EQ(e.archiveRequests(), c.status == 503 ? 3u : 1u);
    EXPECT_FALSE(Exists(e.data + "/work"));
    for (const auto& t : {a, b}) {
      EXPECT_FALSE(Exists(StagingDir(BackupDir(e.data, t)))) << "a backup staged for nothing";
    }
  }
  Engine e;
  e.rel.File = "https://evil.example/z.zip";
  auto out = e.run({e.target("a", "1.0")});
  // The address is turned down because of its host before anything is sent, so the server sees no
  // request at all.
  EXPECT_EQ(out[0].Err->text(), "verify: 허용 안 된 주소 evil.example");
  EXPECT_TRUE(e.server.Seen().empty());
}

// The backup is staged while the release is on its way; a folder changed in
// the meantime is backed up again as it is when the overwrite comes.
// The platform's file operations, telling when one file has been written.
class WrittenFS : public file::SystemOps {
 public:
  explicit WrittenFS(std::string path) : path_(std::move(path)) {}
  Result<void> WriteFile(const std::string& p, std::string_view data, unsigned perm) override {
    auto r = SystemOps::WriteFile(p, data, perm);
    if (p == path_ && r.ok()) {
      std::lock_guard<std::mutex> lock(mu_);
      written_ = true;
      cv_.notify_all();
    }
    return r;
  }
  // Whether the file was written within the time given.
  bool WaitFor(std::chrono::seconds most) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, most, [this] { return written_; });
  }

 private:
  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool written_ = false;
};

TEST(UpdateAll, FolderChangedWhileTheReleaseIsOnItsWayIsBackedUpAsItIsThen) {
  Engine e;
  const auto t = e.target("t", "1.0");
  const std::string staging = StagingDir(BackupDir(e.data, t));
  // background.js comes before manifest.json in the copy's order.
  WrittenFS files(staging + "/manifest.json");
  std::atomic<bool> sawStaging{false};
  e.server.On("dl.zorvent.app", kArchivePath, [&](const httplib::Request&, httplib::Response& res) {
    sawStaging = files.WaitFor(std::chrono::seconds(20)) && Exists(staging + "/manifest.json");
    WriteFile(t + "/background.js", "edited by hand during the download");
    res.set_content(e.zip, "application/zip");
  });
  auto out = e.run({t}, {.Files = &files});
  EXPECT_EQ(word(out[0]), "updated");
  EXPECT_TRUE(sawStaging) << "the backup was not staged during the download";
  EXPECT_EQ(ReadFile(BackupDir(e.data, t) + "/background.js"),
            "edited by hand during the download");
  EXPECT_EQ(ReadFile(t + "/background.js"), "background 2.0");
  EXPECT_FALSE(Exists(staging));
}

TEST(UpdateAll, FailedOverwriteIsRestored) {
  Engine e;
  const auto t = e.target("t", "1.0");
  const Files before = Contents(t);
  // The third write inside the folder fails, so the overwrite stops partway and there is something
  // to put back. Writes of the backup go to the data folder and do not match the path below.
  FailingFS fs(3, std::errc::io_error);
  fs.only = "write";
  fs.under = t + "/";
  auto out = e.run({t}, {.Files = &fs});
  ASSERT_TRUE(out[0].Err.has_value());
  EXPECT_TRUE(out[0].Err->is(Kind::Write));
  // Compose in the front end picks its message by this kind: without it, people are told that
  // everything was put back.
  EXPECT_FALSE(out[0].Err->is(Kind::Unrestored));
  EXPECT_EQ(word(out[0]), "write-failed");
  Files want = before;
  // Even a failed pass leaves a record, so the status file is the one expected difference.
  want["zorvent-updater.json"] = state::EncodeStatus(statusOf(t));
  EXPECT_EQ(Contents(t), want) << "every file is back as it was";
  EXPECT_EQ(statusOf(t).LastResult, "write-failed");
  EXPECT_EQ(statusOf(t).ExtVersion, "1.0");
}

TEST(UpdateAll, FailedRestoreIsReportedWithBothTexts) {
  Engine e;
  const auto t = e.target("t", "1.0");
  // The third write into the folder fails, and so does every one after it:
  // the restore cannot put back the file the overwrite changed.
  FailingFS fs(3, std::errc::io_error);
  fs.only = "write";
  fs.under = t + "/";
  fs.onward = true;
  auto out = e.run({t}, {.Files = &fs});
  ASSERT_TRUE(out[0].Err.has_value());
  EXPECT_NE(out[0].Err->text().find("(되돌리기도 실패: "), std::string::npos) << out[0].Err->text();
  EXPECT_TRUE(out[0].Err->is(Kind::Write));
  EXPECT_TRUE(out[0].Err->is(Kind::Unrestored)) << "nobody may be told it was put back";
  EXPECT_EQ(word(out[0]), "write-failed");
}

// A failed update changes nothing of the way back: the backup still holds
// the version before the one the folder kept, and a rollback gives it.
TEST(UpdateAll, AFailedUpdateKeepsTheOlderRollbackPoint) {
  for (std::size_t lanes : {1, 3}) {
    SCOPED_TRACE(std::to_string(lanes) + " lanes");
    Engine e;
    const auto t = e.target("t" + std::to_string(lanes), "1.0");
    ASSERT_TRUE(Backup(t, BackupDir(e.data, t), file::OS()).ok());
    const Files older = Contents(t);
    Plant(t, {{"manifest.json", ManifestOf("1.5")}, {"background.js", "old 1.5"}});
    const Files kept = Contents(t);
    FailingFS fs(1, std::errc::no_space_on_device);
    fs.only = "write";
    fs.under = t + "/background.js";
    auto out = e.run({t}, {.Files = &fs, .Lanes = lanes});
    ASSERT_TRUE(out[0].Err.has_value());
    EXPECT_EQ(ContentsWithoutStatus(t), kept);
    EXPECT_FALSE(Exists(StagingDir(BackupDir(e.data, t))));
    ASSERT_TRUE(Rollback(t, e.data, consts::IdentityFragment(), file::OS()).ok());
    EXPECT_EQ(ContentsWithoutStatus(t), older);
  }
}

// Recovery acts only on a folder of ours: a record naming another folder
// is reported and kept, and that folder stays as it is.
TEST(Recover, LeavesAFolderThatIsNotOursAlone) {
  Engine e;
  const std::string other = e.dir / "other";
  Plant(other, {{"notes.txt", "mine"}});
  Plant(BackupDir(e.data, other), {{"manifest.json", ManifestOf("1.0")}});
  ASSERT_TRUE(
      Begin(e.data, {.Target = other, .Step = Step::Restore, .Version = "1.0"}, file::OS()).ok());
  const auto r = Recover(e.data, consts::IdentityFragment(), file::OS());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].Err.has_value());
  EXPECT_EQ(Contents(other), (Files{{"notes.txt", "mine"}}));
  EXPECT_TRUE(Exists(JournalPath(e.data, other)));
}

TEST(UpdateAll, PermissionDeniedPerSystem) {
  struct Case {
    std::string os;
    const char* result;
  } cases[] = {{"darwin", "needs-permission"},
               {"linux", "write-failed"},
               {"", "write-failed"},
               {"windows", "write-failed"}};
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    Engine e;
    const auto t = e.target("t", "1.0");
    FailingFS fs(1, std::errc::permission_denied);
    fs.only = "write";
    fs.under = t + "/";
    auto out = e.run({t}, {.OS = c.os, .Files = &fs});
    EXPECT_EQ(word(out[0]), c.result) << c.os;
    EXPECT_EQ(out[0].Err->is(Kind::Permission), c.os == "darwin");
  }
}

TEST(UpdateAll, UnreadableManifestFailsMissingOneSkips) {
  Engine e;
  const auto unreadable = e.dir / "unreadable", missing = e.dir / "missing";
  std::filesystem::create_directories(unreadable + "/manifest.json");  // reading a folder fails
  std::filesystem::create_directories(missing);
  auto out = e.run({unreadable, missing});
  // A manifest that exists but cannot be read does not prove the folder is foreign, so it stays an
  // update and fails with an error. A missing manifest means the folder is skipped without one.
  EXPECT_EQ(out[0].Decision, Action::Update);
  ASSERT_TRUE(out[0].Err.has_value());
  EXPECT_EQ(word(out[0]), "write-failed");
  EXPECT_EQ(out[0].From, "");
  EXPECT_EQ(statusOf(unreadable).LastResult, "write-failed");
  EXPECT_EQ(out[1].Decision, Action::NotZorvent);
  EXPECT_FALSE(out[1].Err.has_value());
  EXPECT_FALSE(Exists(missing + "/zorvent-updater.json"));
  // Neither folder gets as far as needing the release, so nothing is requested.
  EXPECT_TRUE(e.server.Seen().empty());
}

// Every file operation of an update and of a rollback fails in turn, one per
// attempt, with the error the system would give. Whatever failed, the folder
// is the old version, the new one, or holds a record by which the next run
// brings it back; the next run then leaves the folder as it should be, no work
// or staging folder and no record, and the backup still gives back the old
// version byte for byte.
class Faults : public ::testing::Test {
 protected:
  // A fresh folder of version 1.0 and data folder for attempt n.
  std::string fresh(int n) {
    e.data = e.dir / ("data" + std::to_string(n));
    return e.target("t" + std::to_string(n), "1.0");
  }
  // What the next run finds: no work folder, no half-made backup, no record.
  void expectClean() {
    EXPECT_FALSE(Exists(e.data + "/work"));
    EXPECT_FALSE(Exists(e.data + "/journal"));
    if (Exists(e.data + "/backup")) {
      for (const auto& entry : std::filesystem::directory_iterator(e.data + "/backup")) {
        EXPECT_EQ(entry.path().extension(), "") << entry.path();
      }
    }
  }
  // What a pass with one failed operation left at t: the folder old or new,
  // or recorded; and the next run (recovery first) ends whole, clean, with
  // the way back leading to the old version.
  void expectWhole(const std::string& t, const Outcome& out, const Files& old,
                   const Files& updated) {
    const Files now = ContentsWithoutStatus(t);
    const bool recorded = Exists(JournalPath(e.data, t));
    EXPECT_TRUE(now == old || now == updated || recorded) << "a mixed folder without a record";
    if (word(out) == "updated") {
      EXPECT_EQ(now, updated);
    }
    if (!recorded && out.Err) {
      EXPECT_EQ(now, old) << out.Err->text();
    }
    for (const auto& r : Recover(e.data, consts::IdentityFragment(), file::OS())) {
      EXPECT_FALSE(r.Err.has_value()) << r.Err->text();
    }
    const auto next = e.run({t});
    EXPECT_FALSE(next[0].Err.has_value()) << next[0].Err->text();
    EXPECT_EQ(ContentsWithoutStatus(t), updated);
    EXPECT_EQ(statusOf(t).ExtVersion, "2.0");
    expectClean();
    ASSERT_TRUE(Rollback(t, e.data, consts::IdentityFragment(), file::OS()).ok());
    EXPECT_EQ(ContentsWithoutStatus(t), old);
  }
  // The operation's name, as FailingFS records it.
  static std::string opOf(const std::string& seen) { return seen.substr(0, seen.find(' ')); }

  Engine e;
};

TEST_F(Faults, EveryOperationOfAnUpdate) {
  std::string t = fresh(0);
  const Files old = ContentsWithoutStatus(t);
  FailingFS counting;
  // One lane: one order of operations, the same in every attempt.
  ASSERT_EQ(word(e.run({t}, {.Files = &counting, .Lanes = 1})[0]), "updated");
  const Files updated = ContentsWithoutStatus(t);
  ASSERT_NE(updated, old);
  const int count = counting.calls;
  std::set<std::string> kinds;
  for (const auto& op : counting.seen) kinds.insert(opOf(op));
  EXPECT_EQ(kinds,
            (std::set<std::string>{"mkdir", "open", "remove", "remove-all", "rename", "replace",
                                   "stream-write", "sync", "sync-dir", "sync-tree", "write"}));

  for (int k = 1; k <= count; ++k) {
    t = fresh(k);
    FailingFS fs(k);
    const auto out = e.run({t}, {.Files = &fs, .Lanes = 1});
    SCOPED_TRACE(std::to_string(k) + " of " + std::to_string(count) + ": " + fs.failed);
    ASSERT_FALSE(fs.failed.empty()) << "the same pass reaches operation " << k;
    expectWhole(t, out[0], old, updated);
  }
}

// Side by side — the backup staged while the release comes and sharing the
// previous backup's files, its new name flushed beside the record, what the
// pass replaced removed beside the rest — every operation failing in turn
// keeps what one lane keeps. Which operation comes n-th changes from run to
// run, so the failures fall on all kinds of them.
TEST_F(Faults, EveryOperationOfAnUpdateSideBySide) {
  auto start = [this](int n) {
    const std::string t = fresh(n);
    Plant(BackupDir(e.data, t), {{"manifest.json", ManifestOf("0.9")},
                                 {"background.js", "old 1.0"},
                                 {"old-only.js", "old"}});
    return t;
  };
  std::string t = start(0);
  const Files old = ContentsWithoutStatus(t);
  FailingFS counting;
  counting.flushLanes = 8;
  ASSERT_EQ(word(e.run({t}, {.Files = &counting})[0]), "updated");
  const Files updated = ContentsWithoutStatus(t);
  std::set<std::string> kinds;
  for (const auto& op : counting.seen) kinds.insert(opOf(op));
  EXPECT_TRUE(kinds.count("link") != 0 && kinds.count("sync-dir") != 0) << "the staged way";
  const int count = counting.calls;
  int failures = 0;
  for (int k = 1; k <= count; ++k) {
    t = start(k);
    FailingFS fs(k);
    fs.flushLanes = 8;
    const auto out = e.run({t}, {.Files = &fs});
    SCOPED_TRACE(std::to_string(k) + " of " + std::to_string(count) + ": " + fs.failed);
    failures += !fs.failed.empty();
    expectWhole(t, out[0], old, updated);
  }
  EXPECT_GE(failures, count - 2) << "nearly every run reached its operation";
}

TEST_F(Faults, EveryOperationOfARollback) {
  std::string t = fresh(0);
  const Files old = ContentsWithoutStatus(t);
  ASSERT_EQ(word(e.run({t})[0]), "updated");
  const Files updated = ContentsWithoutStatus(t);
  FailingFS counting;
  ASSERT_TRUE(Rollback(t, e.data, consts::IdentityFragment(), counting).ok());
  ASSERT_EQ(ContentsWithoutStatus(t), old);
  const int count = counting.calls;
  ASSERT_GT(count, 5);

  for (int k = 1; k <= count; ++k) {
    t = fresh(k);
    ASSERT_EQ(word(e.run({t})[0]), "updated");
    const std::string backup = BackupDir(e.data, t);
    const Files saved = Contents(backup);
    FailingFS fs(k);
    const auto r = Rollback(t, e.data, consts::IdentityFragment(), fs);
    SCOPED_TRACE(std::to_string(k) + " of " + std::to_string(count) + ": " + fs.failed);
    ASSERT_FALSE(fs.failed.empty());
    const Files now = ContentsWithoutStatus(t);
    const bool recorded = Exists(JournalPath(e.data, t));
    EXPECT_TRUE(now == old || now == updated || recorded) << "a mixed folder without a record";
    if (r.ok()) {
      EXPECT_EQ(now, old);
    }
    EXPECT_EQ(Contents(backup), saved) << "the backup is never touched";

    // The next run recovers, and a rollback asked again finishes.
    for (const auto& rec : Recover(e.data, consts::IdentityFragment(), file::OS())) {
      EXPECT_FALSE(rec.Err.has_value()) << rec.Err->text();
    }
    ASSERT_TRUE(Rollback(t, e.data, consts::IdentityFragment(), file::OS()).ok());
    EXPECT_EQ(ContentsWithoutStatus(t), old);
    expectClean();
  }
}

}  // namespace
}  // namespace zorvent::apply
