// Whole runs with every file operation failing in turn: an update, a
// rollback, and a background run that also replaces the installed copy. One
// fresh world per operation; after each, nothing is lost (the folder is the
// old version, the new one, or holds a record the next run finishes; the
// installed copy is the old build or the new one), and the next run, with a
// sound disk, ends whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "apply/copy.h"
#include "apply/files.h"
#include "apply/journal.h"
#include "base/squeeze.h"
#include "manifest/filelist.h"
#include "release/files.h"
#include "run/run.h"
#include "selfupdate/selfupdate.h"
#include "state/status.h"
#include "support/fs.h"
#include "support/release.h"
#include "support/signer.h"
#include "support/targz.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "support/zip.h"

namespace zorvent::run {
namespace {

using namespace internal;
using testing::ContentsWithoutStatus;
using testing::Exists;
using testing::ExtensionFiles;
using testing::FailingFS;
using testing::Files;
using testing::MemoryRelease;
using testing::Plant;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::string kAsset = "/downloads/zorvent-updater-linux-amd64.tar.gz";

// A home with one extension folder of 1.0, a release of 2.0 and, when asked,
// an installed copy of the updater and a newer build of it on offer.
struct World {
  MemoryRelease release;
  TempDir home;
  std::string data = home / ".local/share/zorvent/updater";
  std::string ext = home / "ext";
  std::shared_ptr<selfupdate::Self> self;

  World() {
    release.Publish("2.0", ExtensionFiles("2.0"));
    Plant(ext, ExtensionFiles("1.0"));
  }

  // 2.0 published file by file too, as the toolkit lays it out after 1.0
  // in the same folder: its manifest.json comes as a patch from 1.0's.
  TempDir site;
  void withFiles() {
    const std::string url = "https://dl.zorvent.app/downloads/files";
    std::optional<manifest::Asset> list;
    for (const char* v : {"1.0", "2.0"}) {
      std::vector<testing::ZipEntry> entries;
      for (const auto& [rel, content] : ExtensionFiles(v)) {
        entries.push_back(testing::File("zorvent-extension/" + rel, content));
      }
      const std::string zip = site / (std::string(v) + ".zip");
      testing::WriteZip(zip, entries);
      auto made =
          release::PublishFiles(zip, url, site / "files", site / ("scratch-" + std::string(v)));
      ASSERT_TRUE(made.ok()) << made.error().text();
      list = *made;
    }
    bool patched = false;
    for (const auto& e : std::filesystem::directory_iterator(site / "files")) {
      const std::string name = e.path().filename().string();
      patched = patched || name.find('-') == 64;
      release.server.Serve("dl.zorvent.app", "/downloads/files/" + name,
                           ReadFile(e.path().string()));
    }
    ASSERT_TRUE(patched);
    release.Publish("2.0", ExtensionFiles("2.0"),
                    ",\"fileList\":{\"url\":\"" + list->URL + "\",\"sha256\":\"" + list->Sha256 +
                        "\",\"size\":" + std::to_string(list->Size) + "}");
  }

  // The installed copy "old build", running as itself, offered "new build".
  void withInstalledCopy() {
    self = std::make_shared<selfupdate::Self>();
    self->OS = "linux";
    self->Arch = "amd64";
    self->Home = home.path();
    self->Getenv = [](std::string_view) { return std::string(); };
    self->Exe = [s = self.get()]() -> Result<std::string> { return s->InstalledExe(); };
    self->Exec = [](const std::string& p, const std::vector<std::string>&) -> Result<void> {
      return Error::Text(p + " must not run here");
    };
    self->HTTP = client();
    self->Current = "1.0.1";
    self->Keys = release.Keys();
    self->Now = [] { return std::chrono::system_clock::now(); };
    self->Sleep = [](std::chrono::milliseconds) {};
    WriteFile(self->InstalledExe(), "old build");
    const std::string tgz = testing::BuildTarGz({{"./zorvent-updater", "new build"}});
    release.server.Serve("dl.zorvent.app", kAsset, tgz);
    const std::string doc = R"({"version":"1.2.0","files":{"linux-amd64":{"url":"https://)"
                            R"(dl.zorvent.app)" +
                            kAsset + R"(","sha256":")" + testing::Sha256Hex(tgz) + R"(","size":)" +
                            std::to_string(tgz.size()) + "}}}";
    release.server.Serve("zorvent.app", "/downloads/updater.json", doc);
    release.server.Serve("zorvent.app", "/downloads/updater.json.sig",
                         release.signer.SignBase64(doc));
  }

  // A client of the release server that waits for nothing between attempts.
  std::shared_ptr<manifest::Client> client() const {
    manifest::ClientOptions o = release.server.Options();
    o.sleep = [](std::chrono::milliseconds) {};
    return manifest::NewClient(o);
  }

  Deps deps(file::Ops* files) {
    Deps d;
    d.HTTP = client();
    d.Lang = ui::Lang::En;
    d.Now = [] { return std::chrono::system_clock::now(); };
    d.OS = "linux";
    d.Home = home.path();
    d.Getenv = [](std::string_view) { return std::string(); };
    d.Sleep = [](std::chrono::nanoseconds) {};
    d.Keys = release.Keys();
    d.Files = files;
    // Each run here stands for a process of its own, which has ended by the
    // time the next one starts: a lock that a failed release left behind
    // names a run that is gone.
    d.Alive = [](std::int64_t) { return false; };
    d.Lanes = lanes;
    d.Executor = executor;
    if (self) {
      self->Files = files;
      d.Self = self;
    }
    return d;
  }
  // One lane: one order of operations, the same in every world; with more,
  // the order executor draws (from its seed, the same in every world).
  std::size_t lanes = 1;
  lanes::Executor* executor = nullptr;

  int run(const Args& a, file::Ops* files = &file::OS()) {
    Args args = a;
    args.Dir = ext;
    return run::Run(Context(), args, deps(files));
  }

  // What any later run finds: no work folder, no half-made backup, no
  // record, no lock, no swap left-overs.
  void expectClean() const {
    EXPECT_FALSE(Exists(data + "/work"));
    EXPECT_FALSE(Exists(data + "/self-work"));
    EXPECT_FALSE(Exists(data + "/journal"));
    EXPECT_FALSE(Exists(data + "/updater.lock"));
    EXPECT_FALSE(Exists(apply::BackupDir(data, ext) + ".new"));
    if (self) {
      EXPECT_FALSE(Exists(self->InstalledExe() + ".new"));
      EXPECT_FALSE(Exists(self->InstalledExe() + ".old"));
    }
  }
};

// Runs the same run once per operation it makes, failing that operation.
// prepare readies a fresh world; check judges the world after the failed run.
// With more than one lane the pass's tasks run in the order drawn from
// seed, on the run's own thread: one order of operations for each seed.
void everyOperation(const std::function<void(World&)>& prepare, const Args& args,
                    const std::function<void(World&, int code)>& check, bool reads,
                    std::size_t lanes = 1, std::uint64_t seed = 0) {
  int count = 0;
  {
    lanes::Seeded order(seed);
    World w;
    w.lanes = lanes;
    if (lanes > 1) w.executor = &order;
    prepare(w);
    FailingFS counting;
    counting.reads = reads;
    ASSERT_EQ(w.run(args, &counting), 0) << "a run on a sound disk succeeds";
    count = counting.calls;
    ASSERT_GT(count, 10);
    // Among them the run lock's and the streamed writes of the download.
    auto reached = [&counting](std::string_view what) {
      return std::any_of(counting.seen.begin(), counting.seen.end(),
                         [what](const std::string& op) { return op.find(what) != op.npos; });
    };
    EXPECT_TRUE(reached("updater.lock"));
    EXPECT_TRUE(reached("stream-write "));
  }
  for (int k = 1; k <= count; ++k) {
    lanes::Seeded order(seed);
    World w;
    w.lanes = lanes;
    if (lanes > 1) w.executor = &order;
    prepare(w);
    FailingFS fs(k);
    fs.reads = reads;
    const int code = w.run(args, &fs);
    SCOPED_TRACE(std::to_string(k) + " of " + std::to_string(count) + ": " + fs.failed);
    ASSERT_FALSE(fs.failed.empty()) << "the same run reaches operation " << k;
    check(w, code);
  }
}

const Files kOld = ExtensionFiles("1.0"), kNew = ExtensionFiles("2.0");

bool recorded(const World& w) {
  return Exists(apply::JournalPath(w.data, w.ext));
}

// What any run that met one failed operation of an update leaves: the old
// or the new version, or a record; the next run recovers and updates, and
// the way back still leads to the old version.
void checkUpdate(World& w, int code) {
  const Files now = ContentsWithoutStatus(w.ext);
  EXPECT_TRUE(now == kOld || now == kNew || recorded(w)) << "a mixed folder without a record";
  if (code == 0) {
    EXPECT_EQ(now, kNew);
  }
  EXPECT_EQ(w.run({}), 0);
  EXPECT_EQ(ContentsWithoutStatus(w.ext), kNew);
  EXPECT_EQ(state::ReadStatus(w.ext, file::OS()).status.ExtVersion, "2.0");
  w.expectClean();
  EXPECT_EQ(w.run({.Rollback = true}), 0);
  EXPECT_EQ(ContentsWithoutStatus(w.ext), kOld);
}

TEST(WholeRunFaults, Update) {
  for (bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "reads fail too" : "changes fail");
    everyOperation([](World&) {}, {}, checkUpdate, reads);
  }
}

// The same with the lanes users run: backups staged while the release comes,
// objects side by side, removals beside the rest, in the orders three seeds
// draw (a failure names its seed, which gives the same order again).
TEST(WholeRunFaults, UpdateWithTheShippedLanes) {
  for (std::uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    everyOperation([](World&) {}, {}, checkUpdate, false, apply::kLanes, seed);
  }
}

// The same for an update file by file whose manifest.json comes as a patch:
// a failed patch gives way to its object, a failed object to the archive.
TEST(WholeRunFaults, UpdateFileByFileWithPatches) {
  {
    World w;
    w.withFiles();
    ASSERT_EQ(w.run({}), 0);
    const std::string log = ReadFile(w.data + "/update.log");
    ASSERT_NE(log.find(", 패치 1개"), std::string::npos) << log;
    EXPECT_EQ(w.release.Requests("/downloads/zorvent-2.0.zip"), 0u);
  }
  for (bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "reads fail too" : "changes fail");
    everyOperation([](World& w) { w.withFiles(); }, {}, checkUpdate, reads);
  }
}

TEST(WholeRunFaults, Rollback) {
  for (bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "reads fail too" : "changes fail");
    everyOperation([](World& w) { ASSERT_EQ(w.run({}), 0); }, {.Rollback = true},
                   [](World& w, int code) {
                     const Files now = ContentsWithoutStatus(w.ext);
                     EXPECT_TRUE(now == kOld || now == kNew || recorded(w))
                         << "a mixed folder without a record";
                     if (code == 0) {
                       EXPECT_EQ(now, kOld);
                     }
                     EXPECT_EQ(ContentsWithoutStatus(apply::BackupDir(w.data, w.ext)), kOld)
                         << "the backup is never touched";
                     // The next run recovers, and a rollback asked again finishes.
                     EXPECT_EQ(w.run({.Rollback = true}), 0);
                     EXPECT_EQ(ContentsWithoutStatus(w.ext), kOld);
                     w.expectClean();
                   },
                   reads);
  }
}

TEST(WholeRunFaults, BackgroundRunThatUpdatesTheInstalledCopy) {
  for (bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "reads fail too" : "changes fail");
    everyOperation([](World& w) { w.withInstalledCopy(); }, {.Background = true},
                   [](World& w, int code) {
                     const std::string installed = w.self->InstalledExe();
                     ASSERT_TRUE(Exists(installed) || Exists(installed + ".old"))
                         << "the installed copy is gone";
                     const std::string copy =
                         ReadFile(Exists(installed) ? installed : installed + ".old");
                     EXPECT_TRUE(copy == "old build" || copy == "new build") << copy;
                     const Files now = ContentsWithoutStatus(w.ext);
                     EXPECT_TRUE(now == kOld || now == kNew || recorded(w));
                     if (code == 0) {
                       EXPECT_EQ(now, kNew);
                     }
                     // The next background run finishes both.
                     EXPECT_EQ(w.run({.Background = true}), 0);
                     EXPECT_EQ(ContentsWithoutStatus(w.ext), kNew);
                     EXPECT_EQ(ReadFile(installed), "new build");
                     w.expectClean();
                   },
                   reads);
  }
}

// The run's result stands when a status file or the lock's removal fails,
// and the log says what failed; the next run finds nothing in its way.
TEST(WholeRunFaults, FailedStatusWriteAndLockReleaseAreLogged) {
  struct Case {
    const char* op;
    std::string under;  // below the world's home
    const char* logged;
  } cases[] = {
      {"replace", "/ext/zorvent-updater.json", "상태 파일 못 씀: "},
      {"remove", "/.local/share/zorvent/updater/updater.lock", "실행 잠금 못 풂: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    World w;
    FailingFS fs(1);
    fs.only = c.op;
    fs.under = w.home.path() + c.under;
    EXPECT_EQ(w.run({}, &fs), 0);
    ASSERT_FALSE(fs.failed.empty()) << "the run reaches the operation";
    EXPECT_EQ(ContentsWithoutStatus(w.ext), kNew);
    EXPECT_NE(ReadFile(w.data + "/update.log").find(c.logged), std::string::npos)
        << ReadFile(w.data + "/update.log");
    EXPECT_EQ(w.run({}), 0);
    w.expectClean();
  }
}

// A status write cut short by a kill leaves its temporary file in the folder;
// the next run clears it as it starts, also when it writes no status file of
// its own there.
TEST(WholeRunFaults, TheNextRunClearsAStatusWriteCutShort) {
  World w;
  const std::string tmp = w.ext + "/zorvent-updater.json.tmp";
  WriteFile(tmp, "{\n  \"schema\": 1,\n  \"auto");
  FailingFS fs(1);
  fs.only = "replace";
  fs.onward = true;
  EXPECT_EQ(w.run({}, &fs), 0);
  ASSERT_FALSE(fs.failed.empty()) << "the run tries to write the status file";
  EXPECT_FALSE(Exists(tmp));
  EXPECT_EQ(ContentsWithoutStatus(w.ext), kNew);
}

}  // namespace
}  // namespace zorvent::run
