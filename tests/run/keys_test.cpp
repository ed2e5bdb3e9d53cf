// Whole runs under key sets: real documents made by the toolkit's own
// encoder, real signatures, the real client against a loopback TLS server,
// real extension folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.h"
#include "consts/consts.h"
#include "manifest/keychain.h"
#include "manifest/manifest.h"
#include "release/files.h"
#include "release/make.h"
#include "run/run.h"
#include "support/fs.h"
#include "support/https_server.h"
#include "support/keysets.h"
#include "support/matchers.h"
#include "support/memory_host.h"
#include "support/release.h"
#include "support/signer.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "support/zip.h"

namespace zorvent::run {
namespace {

namespace fs = std::filesystem;
using testing::Contents;
using testing::ExtensionFiles;
using testing::MemoryHost;
using testing::PointerMember;
using testing::RoleOf;
using testing::ServeSet;
using testing::SignedBy;
using testing::Signer;
using testing::TempDir;

const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1'750'000'000)};
const std::string kFilesURL = "https://dl.zorvent.app/downloads/files";

// An installation whose build trusts one key, a maker who moves to an
// offline root key and a new release key (version 2, the build's key
// revoked), and one extension folder at 1.0.
struct World {
  MemoryHost server;
  Signer built, offline, release;
  TempDir home;
  std::string data = home / ".local/share/zorvent/updater";
  std::string ext = home / "ext";
  std::string doc2, sigs2;

  World() {
    manifest::KeySet v2;
    v2.version = 2;
    v2.root = RoleOf({&offline});
    v2.release = RoleOf({&release});
    v2.updater = RoleOf({&release, &offline}, 2);
    v2.revoked = {built.PublicKey()};
    doc2 = manifest::EncodeKeySet(v2);
    sigs2 = SignedBy(doc2, {&built, &offline});
    testing::Plant(ext, ExtensionFiles("1.0"));
    // A browser profile that records the folder, for the scheduler's runs.
    testing::WriteFile(home / ".config/google-chrome/Default/Preferences",
                       R"({"extensions":{"settings":{")" + std::string(consts::ExtensionID()) +
                           R"(":{"path":")" + ext + R"("}}}})");
  }
  Deps deps() {
    Deps d;
    d.HTTP = manifest::NewClient(server.Options());
    d.Lang = ui::Lang::En;
    d.Now = [] { return kNow; };
    d.OS = "linux";
    d.Home = home.path();
    d.Getenv = [](std::string_view) { return std::string(); };
    d.Sleep = [](std::chrono::nanoseconds) {};
    d.Jitter = [] { return std::chrono::nanoseconds(1); };
    d.Keys = {built.PublicKey()};
    d.Draw = [] { return 50; };
    d.Files = &file::OS();
    return d;
  }
  int run(bool background = false, file::Ops* files = &file::OS()) {
    Deps d = deps();
    d.Files = files;
    return run::Run(Context(), {.Background = background, .Dir = ext}, d);
  }
  // A run the scheduler starts: the folders come from the profile.
  int scheduled() { return run::Run(Context(), {.Background = true}, deps()); }
  std::string archivePath(const std::string& version) const {
    return "/downloads/zorvent-" + version + ".zip";
  }
  // latest.json for version, made as the toolkit makes it, signed by signer;
  // named: the key set version it names (0: none).
  void publish(const std::string& version, const Signer& signer, std::int64_t named = 0,
               bool perFile = false, std::optional<manifest::RolloutPlan> rollout = {}) {
    std::vector<testing::ZipEntry> entries;
    for (const auto& [rel, content] : ExtensionFiles(version)) {
      entries.push_back(testing::File("zorvent-extension/" + rel, content));
    }
    const std::string zip = home / ("r-" + version + ".zip");
    testing::WriteZip(zip, entries);
    const std::string bytes = testing::ReadFile(zip);
    server.Serve("dl.zorvent.app", archivePath(version), bytes);
    manifest::ExtRelease rel;
    rel.Version = version;
    rel.File = "https://dl.zorvent.app" + archivePath(version);
    rel.Sha256 = testing::Sha256Hex(bytes);
    rel.Size = std::int64_t(bytes.size());
    rel.Rollout = rollout;
    if (perFile) {
      const std::string pub = home / ("pub-" + version);
      auto list = release::PublishFiles(zip, kFilesURL, pub, home / ("scratch-" + version));
      ASSERT_TRUE(list.ok()) << list.error().text();
      for (const auto& e : fs::directory_iterator(pub)) {
        server.Serve("dl.zorvent.app", "/downloads/files/" + e.path().filename().string(),
                     testing::ReadFile(e.path().string()));
      }
      rel.FileList = *list;
    }
    if (named == 2) rel.Keys = manifest::KeyPointer{2, testing::Sha256Hex(doc2)};
    const std::string doc = release::EncodeExt(rel);
    server.Serve("zorvent.app", "/downloads/latest.json", doc);
    server.Serve("zorvent.app", "/downloads/latest.json.sig", signer.SignBase64(doc));
  }
  std::size_t requests(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& s : server.Seen()) n += s.path == path && s.method == "GET";
    return n;
  }
  std::size_t fileRequests() const {
    std::size_t n = 0;
    for (const auto& s : server.Seen()) n += s.path.starts_with("/downloads/files/");
    return n;
  }
  std::string kept() const {
    const std::string p = data + "/keys.json";
    return testing::Exists(p) ? testing::ReadFile(p) : "";
  }
  std::string lastLog() {
    auto log = testing::LogEntries(data);
    return log.empty() ? "" : log.back();
  }
};

TEST(KeySetRuns, TheRevokedKeysReleaseIsTakenBeforeTheRotationAndRefusedAfter) {
  World w;
  w.publish("2.0", w.built);
  ASSERT_EQ(w.run(), 0);
  EXPECT_EQ(Contents(w.ext).at("background.js"), "// background 2.0");
  EXPECT_EQ(w.kept(), "") << "no key set named, none kept";
  EXPECT_EQ(w.requests("/downloads/keys/2.json"), 0u);

  // The rotation, published with the next release: taken, and the set kept.
  ServeSet(w.server, "zorvent.app", 2, w.doc2, w.sigs2);
  w.publish("3.0", w.release, 2);
  ASSERT_EQ(w.run(), 0) << w.lastLog();
  EXPECT_EQ(Contents(w.ext).at("background.js"), "// background 3.0");
  ASSERT_NE(w.kept(), "");
  EXPECT_EQ(fs::status(w.data + "/keys.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The build's own key, leaked, signs a release for an attacker who
  // answers for the host: refused, nothing downloaded, the folder as it was.
  w.publish("4.0", w.built);
  const auto before = testing::ContentsWithoutStatus(w.ext);
  const std::string kept = w.kept();
  EXPECT_EQ(w.run(true), 2);
  EXPECT_EQ(w.requests(w.archivePath("4.0")), 0u);
  EXPECT_EQ(testing::ContentsWithoutStatus(w.ext), before);
  EXPECT_EQ(w.lastLog(), "background code=2 latest.json: verify: latest.json 에 폐기된 키 " +
                             base64::Encode(w.built.PublicKey()) + " 의 서명(키 묶음 판 2)");
  EXPECT_EQ(w.kept(), kept);
}

TEST(KeySetRuns, BadSetsAreRefusedWithTheFoldersAndTheKeptSetUntouched) {
  struct Case {
    const char* what;
    bool holdV2;
    std::function<void(World&)> serve;
    std::string says;
  } cases[] = {
      {"too few root keys", false,
       [](World& w) {
         ServeSet(w.server, "zorvent.app", 2, w.doc2, SignedBy(w.doc2, {&w.offline}));
         w.publish("3.0", w.release, 2);
       },
       "앞 판 루트 키의 서명이 모자람"},
      {"a version skipped", false,
       [](World& w) {
         manifest::KeySet v3 = *manifest::ParseKeySet(w.doc2);
         v3.version = 3;
         const std::string doc3 = manifest::EncodeKeySet(v3);
         ServeSet(w.server, "zorvent.app", 2, doc3, SignedBy(doc3, {&w.built, &w.offline}));
         const std::string l = R"({"version":"3.0","file":"/downloads/z.zip","sha256":")" +
                               std::string(64, 'a') + "\"" + PointerMember(3, doc3) + "}";
         w.server.Serve("zorvent.app", "/downloads/latest.json", l);
         w.server.Serve("zorvent.app", "/downloads/latest.json.sig", w.release.SignBase64(l));
       },
       "keys.json 판 2 을 기다렸는데 판 3 이 왔음"},
      {"an older release replayed after the rotation was seen", true,
       [](World& w) { w.publish("3.0", w.built); }, "폐기된 키"},
      {"a kept set that is damaged", true,
       [](World& w) {
         testing::WriteFile(w.data + "/keys.json", "{\"document\": 1}");
         w.publish("3.0", w.release, 2);
       },
       "보관된 키 묶음"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    if (c.holdV2) {
      ServeSet(w.server, "zorvent.app", 2, w.doc2, w.sigs2);
      w.publish("2.0", w.release, 2);
      ASSERT_EQ(w.run(), 0) << w.lastLog();
    }
    c.serve(w);
    const auto before = testing::ContentsWithoutStatus(w.ext);
    const std::string kept = w.kept();
    EXPECT_EQ(w.run(true), 2);
    EXPECT_EQ(w.requests(w.archivePath("3.0")), 0u);
    EXPECT_EQ(testing::ContentsWithoutStatus(w.ext), before);
    EXPECT_NE(w.lastLog().find(c.says), std::string::npos) << w.lastLog();
    EXPECT_EQ(w.kept(), kept);
  }
}

// A rotation published with a staged release: an installation the rollout
// holds back still learns the new set, and refuses the revoked key at once.
TEST(KeySetRuns, ARotationDuringAStagedRolloutReachesTheHeldBackToo) {
  World w;
  ServeSet(w.server, "zorvent.app", 2, w.doc2, w.sigs2);
  w.publish("3.0", w.release, 2, false,
            manifest::RolloutPlan{.Percent = 10, .Start = "2025-06-01T00:00:00Z", .Days = 0});
  EXPECT_EQ(w.scheduled(), 0);
  EXPECT_NE(w.lastLog().find("단계적 배포"), std::string::npos) << w.lastLog();
  EXPECT_EQ(Contents(w.ext).at("background.js"), "// background 1.0");
  EXPECT_NE(w.kept(), "") << "the set is kept though the release waits";
  w.publish("3.0", w.built);
  EXPECT_EQ(w.scheduled(), 2);
  EXPECT_NE(w.lastLog().find("폐기된 키"), std::string::npos) << w.lastLog();
  // A person's run takes the staged release under the new key.
  w.publish("3.0", w.release, 2, false,
            manifest::RolloutPlan{.Percent = 10, .Start = "2025-06-01T00:00:00Z", .Days = 0});
  EXPECT_EQ(w.run(), 0) << w.lastLog();
  EXPECT_EQ(Contents(w.ext).at("background.js"), "// background 3.0");
}

// A per-file update under the new set: the list and the objects come, the
// archive does not; a later release signed by the revoked key fetches
// neither.
TEST(KeySetRuns, APerFileUpdateUnderTheRotatedKeys) {
  World w;
  ServeSet(w.server, "zorvent.app", 2, w.doc2, w.sigs2);
  w.publish("3.0", w.release, 2, true);
  ASSERT_EQ(w.run(), 0) << w.lastLog();
  EXPECT_EQ(Contents(w.ext).at("background.js"), "// background 3.0");
  EXPECT_GT(w.fileRequests(), 0u);
  EXPECT_EQ(w.requests(w.archivePath("3.0")), 0u) << "file by file, not the archive";

  w.publish("4.0", w.built, 0, true);
  const std::size_t filesBefore = w.fileRequests();
  const auto before = testing::ContentsWithoutStatus(w.ext);
  EXPECT_EQ(w.run(), 2);
  EXPECT_EQ(w.fileRequests(), filesBefore) << "nothing of the release fetched";
  EXPECT_EQ(w.requests(w.archivePath("4.0")), 0u);
  EXPECT_EQ(testing::ContentsWithoutStatus(w.ext), before);
}

// The kept set is written as one step: a failure at any of its writes
// leaves it whole or absent, and the run, whose trust held, goes on.
TEST(KeySetRuns, AKeptSetThatCannotBeWrittenIsWholeOrAbsent) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    World w;
    ServeSet(w.server, "zorvent.app", 2, w.doc2, w.sigs2);
    w.publish("3.0", w.release, 2);
    testing::FailingFS fs(n);
    fs.under = w.data + "/keys.json";
    ASSERT_EQ(w.run(false, &fs), 0) << w.lastLog();
    EXPECT_EQ(Contents(w.ext).at("background.js"), "// background 3.0");
    EXPECT_FALSE(testing::Exists(w.data + "/keys.json.tmp"));
    auto held = manifest::LoadHeld({w.data + "/keys.json", &file::OS()}, {w.built.PublicKey()});
    ASSERT_TRUE(held.ok()) << held.error().text();
    EXPECT_TRUE(held->set.version == 2 ||
                (fs.failed.rfind("replace ", 0) == 0 && held->set.version == 1))
        << fs.failed;
    if (fs.failed.empty()) {
      EXPECT_EQ(held->set.version, 2);
      EXPECT_GT(n, 1) << "the kept set's writes were reached";
      break;
    }
  }
}

}  // namespace
}  // namespace zorvent::run
