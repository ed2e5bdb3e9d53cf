/*
 * Runs Self::Update from end to end against an in-memory server and a temporary home folder, then
 * looks at the result, the requests made and the files left on disk. Each test builds its own
 * World, adjusts its Self, publishes a signed updater.json with offer() or offerTar(), and calls
 * Update. The outcome is one of three: true for a replaced copy, false for nothing to do, or an
 * error that leaves the old executable in place. Platform, clock and program runs are callbacks or
 * fields of Self, so the macOS and Windows routes run here too. They must be set before
 * InstalledExe() is asked for, since the path is worked out from them.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <thread>

#include <filesystem>

#include "selfupdate/selfupdate.h"
#include "support/matchers.h"
#include "support/memory_host.h"
#include "support/signer.h"
#include "support/targz.h"
#include "support/tempdir.h"

namespace zorvent::selfupdate {
namespace {

using namespace internal;

using ::zorvent::testing::FailsWith;

using testing::Exists;
using testing::MemoryHost;
using testing::ReadFile;
using testing::Sha256Hex;
using testing::Signer;
using testing::TarEntry;
using testing::TempDir;
using testing::WriteFile;

const std::string kAssetPath = "/downloads/zorvent-updater-linux-amd64.tar.gz";

// An installed copy running as itself, and a release server for updater.json.
struct World {
  // Members are destroyed in reverse order, so s and the client made from server.Options() go
  // before the server does.
  MemoryHost server;
  Signer signer;
  TempDir home;
  Self s;

  World() {
    s.OS = "linux";
    s.Arch = "amd64";
    s.Home = home.path();
    s.Getenv = [](std::string_view) { return std::string(); };
    // Works out the path at each call, so it follows a test that changes s.OS later. It captures
    // this, so a World must not be copied or moved.
    s.Exe = [this]() -> Result<std::string> { return s.InstalledExe(); };
    // Any program start becomes an error, so a Linux update that passes has unpacked its archive
    // in-process. MacBundle puts its own callback here.
    s.Exec = [](const std::string& p, const std::vector<std::string>&) -> Result<void> {
      return Error::Text(p + " must not run here");
    };
    s.HTTP = manifest::NewClient(server.Options());
    s.Current = "1.0.1";
    s.Files = &file::OS();
    s.Now = [] { return std::chrono::system_clock::now(); };
    s.Sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    s.Keys = {signer.PublicKey()};
    WriteFile(s.InstalledExe(), "old build");
  }
  // Publishes updater.json offering version with one asset.
  void offer(const std::string& version, const std::string& key, const std::string& sha,
             std::int64_t size, const std::string& url = "https://dl.zorvent.app" + kAssetPath,
             const std::string& members = "") {
    // The text is joined without escaping, and members lands right after the brace that closes
    // files, so a non-empty value must begin with its own comma, as in ,"expires":"...".
    const std::string doc = R"({"version":")" + version + R"(","files":{")" + key +
                            R"(":{"url":")" + url + R"(","sha256":")" + sha + R"(","size":)" +
                            std::to_string(size) + "}}" + members + "}";
    server.Serve("zorvent.app", "/downloads/updater.json", doc);
    // Signs the very string served above; a signature over a differently spaced or ordered
    // document would not match.
    server.Serve("zorvent.app", "/downloads/updater.json.sig", signer.SignBase64(doc));
  }
  // Publishes a tar.gz asset and offers it.
  void offerTar(const std::string& version, const std::vector<TarEntry>& entries,
                std::int64_t declaredSize = -2) {
    // The digest and, by default, the size come from the finished archive, so an offer made here
    // passes both checks. A declaredSize of -2 means the real size, which leaves 0 and -1 free to
    // be declared as they are.
    const std::string tgz = testing::BuildTarGz(entries);
    server.Serve("dl.zorvent.app", kAssetPath, tgz);
    offer(version, "linux-amd64", Sha256Hex(tgz),
          declaredSize == -2 ? std::int64_t(tgz.size()) : declaredSize);
  }
  // Compares the path and ignores the host, so tests that count requests need paths that differ
  // between servers.
  std::size_t requests(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.Seen()) n += r.path == path;
    return n;
  }
};

TEST(Update, ReplacesTheInstalledCopy) {
  World w;
  // The executable comes second and is spelled with a leading "./", so unpacking has to skip other
  // entries and still recognise the name.
  w.offerTar("1.2.0", {{"README", "docs"}, {"./zorvent-updater", "new build"}});
  auto r = w.s.Update(Context());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(*r);
  EXPECT_EQ(ReadFile(w.s.InstalledExe()), "new build");
  EXPECT_FALSE(Exists(w.s.DataDir() + "/self-work"));
  EXPECT_FALSE(Exists(w.s.InstalledExe() + ".new"));
}

TEST(Update, NothingToDo) {
  struct Case {
    const char* why;
    // Runs after the loop has offered 9.0, so the last three rows publish over that offer while
    // the first five leave it standing.
    std::function<void(World&)> setup;
    bool fetchesManifest;
  } cases[] = {
      {"dev build", [](World& w) { w.s.Current = "dev"; }, false},
      {"no version", [](World& w) { w.s.Current = ""; }, false},
      {"not installed", [](World& w) { std::filesystem::remove(w.s.InstalledExe()); }, false},
      {"running from elsewhere",
       [](World& w) {
         w.s.Exe = []() -> Result<std::string> { return std::string("/usr/bin/true"); };
       },
       false},
      {"no executable path",
       [](World& w) { w.s.Exe = []() -> Result<std::string> { return Error::Text("gone"); }; },
       false},
      {"same version",
       [](World& w) {
         w.offerTar("1.0.1", {{"zorvent-updater", "x"}});
       },
       true},
      {"older version",
       [](World& w) {
         w.offerTar("1.0.0", {{"zorvent-updater", "x"}});
       },
       true},
      {"empty version",
       [](World& w) {
         w.offerTar("", {{"zorvent-updater", "x"}});
       },
       true},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    World w;
    // A newer version is waiting in the rows that never fetch the manifest, so their false comes
    // from the state of the copy and not from a lack of updates.
    w.offerTar("9.0", {{"zorvent-updater", "newer"}});
    c.setup(w);
    auto r = w.s.Update(Context());
    // Nothing to do is a success holding false, not an error; a caller has to look at both.
    ASSERT_TRUE(r.ok()) << c.why << ": " << r.error().text();
    EXPECT_FALSE(*r) << c.why;
    EXPECT_EQ(w.requests("/downloads/updater.json") > 0, c.fetchesManifest) << c.why;
    EXPECT_EQ(w.requests(kAssetPath), 0u) << c.why;
  }
}

TEST(Update, RefusedOffers) {
  struct Case {
    const char* why;
    // Each setup breaks one thing and keeps the rest valid, so that the error can be traced to a
    // single check.
    std::function<void(World&)> setup;
    std::string text;  // prefix of the error
    bool downloads;
  } cases[] = {
      {"digest of 63", [](World& w) { w.offer("2.0", "linux-amd64", std::string(63, 'a'), 10); },
       "verify: updater.json 에 linux-amd64 파일이 없음", false},
      {"digest of 65", [](World& w) { w.offer("2.0", "linux-amd64", std::string(65, 'a'), 10); },
       "verify: updater.json 에 linux-amd64 파일이 없음", false},
      {"other platform only",
       [](World& w) { w.offer("2.0", "linux-arm64", std::string(64, 'a'), 10); },
       "verify: updater.json 에 linux-amd64 파일이 없음", false},
      {"foreign host",
       [](World& w) {
         w.offer("2.0", "linux-amd64", std::string(64, 'a'), 10, "https://evil.example/x");
       },
       "verify: 허용 안 된 주소 evil.example", false},
      {"mac without a team",
       [](World& w) {
         w.s.OS = "darwin";
         // Must follow the change of s.OS: InstalledExe() now names the place inside the bundle,
         // where the constructor's Linux file is not.
         WriteFile(w.s.InstalledExe(), "old bundle exe");
         w.offer("2.0", "darwin-universal", std::string(64, 'a'), 10);
       },
       "verify: 이 판은 맥 코드서명 팀 ID 를 모른다", false},
      {"only under bin/",
       [](World& w) {
         w.offerTar("2.0", {{"bin/zorvent-updater", "x"}});
       },
       "verify: tar.gz 안에 zorvent-updater 가 없음", true},
      {"a folder of that name",
       [](World& w) {
         w.offerTar("2.0", {{"zorvent-updater", "", 0, true}});
       },
       "verify: tar.gz 안에 zorvent-updater 가 없음", true},
      {"not gzip",
       [](World& w) {
         // The digest and the length of 11 match the served bytes, so the download is accepted and
         // the failure comes from unpacking.
         w.server.Serve("dl.zorvent.app", kAssetPath, "plain bytes");
         w.offer("2.0", "linux-amd64", Sha256Hex("plain bytes"), 11);
       },
       "verify: ", true},
      {"broken tar",
       [](World& w) {
         std::string tgz = testing::BuildTarGz({{"zorvent-updater", std::string(5000, 'z')}});
         // Cut before the digest and size are taken, so both describe the damaged archive and only
         // reading it can reveal the damage.
         tgz.resize(tgz.size() / 2);
         w.server.Serve("dl.zorvent.app", kAssetPath, tgz);
         w.offer("2.0", "linux-amd64", Sha256Hex(tgz), std::int64_t(tgz.size()));
       },
       "verify: ", true},
      {"wrong digest",
       [](World& w) {
         // The size of 1 is right and 64 digits are a well-formed digest, unlike the rows with 63
         // and 65, so this row gets as far as comparing the hash after the download.
         w.server.Serve("dl.zorvent.app", kAssetPath, "x");
         w.offer("2.0", "linux-amd64", std::string(64, 'a'), 1);
       },
       "verify: sha256 이 다름", true},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    World w;
    c.setup(w);
    // Read after setup because the mac row changes both the path and the content.
    const std::string before = ReadFile(w.s.InstalledExe());
    auto r = w.s.Update(Context());
    ASSERT_THAT(r, FailsWith(Kind::Verify)) << c.why;
    // rfind with position 0 matches at the start or not at all, which makes this a prefix test.
    EXPECT_EQ(r.error().text().rfind(c.text, 0), 0u) << c.why << ": " << r.error().text();
    EXPECT_EQ(w.requests(kAssetPath) > 0, c.downloads) << c.why;
    EXPECT_EQ(ReadFile(w.s.InstalledExe()), before) << c.why;
    EXPECT_FALSE(Exists(w.s.DataDir() + "/self-work")) << c.why;
  }
}

TEST(Update, ManifestFailuresKeepTheirKind) {
  World w;
  w.server.On("zorvent.app", "/downloads/updater.json",
              [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  auto r = w.s.Update(Context());
  // A 503 must stay a Network error: reporting it as Verify would make an outage look like a bad
  // document.
  ASSERT_THAT(r, FailsWith(Kind::Network));
}

TEST(Update, Limits) {
  // A size of zero or below gives the 50 MiB default; a positive one gets 1 MiB of slack, so 1000
  // allows 1049576 bytes.
  EXPECT_EQ(SizeLimit(0), 52428800);
  EXPECT_EQ(SizeLimit(-5), 52428800);
  EXPECT_EQ(SizeLimit(1000), 1000 + 1048576);
  // 50 MiB is a floor for unpacking: the small limit of 1049576 is raised to it, while 80 MiB
  // stays as it is.
  EXPECT_EQ(UnpackedLimit(SizeLimit(1000)), 52428800);
  EXPECT_EQ(UnpackedLimit(80 << 20), 80 << 20);

  // The declared asset size bounds the download: a body over size + 1 MiB is refused.
  World w;
  const std::string tgz = testing::BuildTarGz({{"zorvent-updater", "x"}});
  // The declared size of 10 allows 1048586 bytes, and the padding alone is that long, so the body
  // is over by exactly the length of tgz. Its digest is correct, which leaves the size as the
  // reason for refusal.
  const std::string big = tgz + std::string(1048576 + 10, '\0');
  w.server.Serve("dl.zorvent.app", kAssetPath, big);
  w.offer("2.0", "linux-amd64", Sha256Hex(big), 10);
  auto r = w.s.Update(Context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "verify: 파일이 너무 큼(" + std::to_string(big.size()) + ")");
}

// The executable inside the archive is much larger than the archive itself:
// it is bounded by 50 MiB, not by the archive's size.
TEST(Update, UnpackedExecutableBound) {
  {
    World w;
    // The third member sets the entry's length without spelling out its content. Exactly 50 MiB is
    // still accepted; the block below adds one byte and is refused.
    w.offerTar("2.0", {{"zorvent-updater", "", 52428800}});
    auto r = w.s.Update(Context());
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(*r);
    EXPECT_EQ(std::filesystem::file_size(w.s.InstalledExe()), 52428800u);
  }
  {
    World w;
    w.offerTar("2.0", {{"zorvent-updater", "", 52428801}});
    auto r = w.s.Update(Context());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "verify: 실행 파일이 너무 큼");
    EXPECT_EQ(ReadFile(w.s.InstalledExe()), "old build");
  }
}

TEST(Update, AssetKeys) {
  World w;
  w.s.Arch = "arm64";
  const std::string tgz = testing::BuildTarGz({{"zorvent-updater", "arm build"}});
  // The URL still says amd64 on purpose or not, the choice rests on the files key: linux-arm64 is
  // matched against OS and Arch, not against the asset's name.
  w.server.Serve("dl.zorvent.app", kAssetPath, tgz);
  w.offer("2.0", "linux-arm64", Sha256Hex(tgz), std::int64_t(tgz.size()));
  auto r = w.s.Update(Context());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(ReadFile(w.s.InstalledExe()), "arm build");
}

}  // namespace
}  // namespace zorvent::selfupdate

namespace zorvent::selfupdate {
namespace {

// macOS: the ZIP is unpacked by ditto (a stand-in here that lays out the
// bundle), checked, and swapped in whole.
TEST(Update, MacBundle) {
  struct Case {
    const char* why;
    bool bundleHasExe;
    bool signatureOK;
    std::string error;  // empty: replaced
  } cases[] = {
      {"good bundle", true, true, ""},
      {"no executable in the bundle", false, true, "verify: zip 안에 Zorvent Updater.app 가 없음"},
      {"bad signature", true, false, "verify: 코드서명 확인 실패: not signed by the team"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    World w;
    w.s.OS = "darwin";
    w.s.TeamID = "ABCDE12345";
    WriteFile(w.s.InstalledExe(), "old bundle exe");
    w.s.Exe = [&w]() -> Result<std::string> { return w.s.InstalledExe(); };
    std::vector<std::string> unpackedInto;
    // Accepts just the call ditto -x -k archive folder, and records the folder so the test can
    // check where unpacking happens.
    w.s.Exec = [&](const std::string& p, const std::vector<std::string>& args) -> Result<void> {
      if (p != "/usr/bin/ditto" || args.size() != 4 || args[0] != "-x" || args[1] != "-k") {
        return Error::Text("unexpected " + p);
      }
      unpackedInto.push_back(args[3]);
      const std::string app = args[3] + "/Zorvent Updater.app/Contents";
      WriteFile(app + "/Info.plist", "plist");
      // Without this file the bundle folder still exists with its Info.plist, so the second row
      // shows that the executable itself is looked for.
      if (c.bundleHasExe) WriteFile(app + "/MacOS/zorvent-updater", "new bundle exe");
      return Ok();
    };
    w.s.Verify = [&c](const std::string& bundle, const std::string& team) -> Result<void> {
      EXPECT_EQ(team, "ABCDE12345");
      // "/Zorvent Updater.app" is 20 characters long; the check receives the whole bundle and not
      // the executable inside it.
      EXPECT_EQ(bundle.substr(bundle.size() - 20), "/Zorvent Updater.app");
      if (c.signatureOK) return Ok();
      return Error::Text("코드서명 확인 실패: not signed by the team");
    };
    w.server.Serve("dl.zorvent.app", "/u.zip", "zip bytes");
    w.offer("2.0", "darwin-universal", Sha256Hex("zip bytes"), 9, "https://dl.zorvent.app/u.zip");
    auto r = w.s.Update(Context());
    // Holds in the failing rows too: both refusals come after unpacking and before the installed
    // bundle is touched.
    ASSERT_EQ(unpackedInto.size(), 1u) << c.why;
    EXPECT_EQ(unpackedInto[0], w.s.DataDir() + "/self-work/x");
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.why << ": " << r.error().text();
      EXPECT_TRUE(*r);
      EXPECT_EQ(ReadFile(w.s.InstalledExe()), "new bundle exe");
      EXPECT_EQ(ReadFile(w.s.BundlePath() + "/Contents/Info.plist"), "plist");
    } else {
      ASSERT_FALSE(r.ok()) << c.why;
      EXPECT_EQ(r.error().text(), c.error) << c.why;
      EXPECT_EQ(ReadFile(w.s.InstalledExe()), "old bundle exe");
    }
    EXPECT_FALSE(Exists(w.s.BundlePath() + ".old"));
    EXPECT_FALSE(Exists(w.s.DataDir() + "/self-work"));
  }
}

// Windows: the download is the executable, swapped in through .new/.old.
TEST(Update, WindowsExecutable) {
  World w;
  w.s.OS = "windows";
  WriteFile(w.s.InstalledExe(), "old exe");
  w.s.Exe = [&w]() -> Result<std::string> { return w.s.InstalledExe(); };
  w.server.Serve("dl.zorvent.app", "/u.exe", "new exe");
  // The digest and the size of 7 describe the executable itself, as there is no archive to open on
  // this route.
  w.offer("2.0", "windows-amd64", Sha256Hex("new exe"), 7, "https://dl.zorvent.app/u.exe");
  auto r = w.s.Update(Context());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(*r);
  EXPECT_EQ(ReadFile(w.s.InstalledExe()), "new exe");
  EXPECT_FALSE(Exists(w.s.InstalledExe() + ".old"));
  EXPECT_FALSE(Exists(w.s.InstalledExe() + ".new"));
}

// updater.json's expiry guards the self-update as latest.json's guards the
// extension: refused once it lies more than 5 minutes in the past.
TEST(Update, ExpiredUpdaterDocumentIsRefusedBeforeAnyDownload) {
  // A fixed instant keeps the written dates valid: 15:00:40 is 360 seconds back, beyond the 300
  // allowed, and 15:02:40 is 240 back, within them.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
  struct Case {
    std::string expires;  // empty: no member
    bool refused;
  } cases[] = {
      {"2025-06-15T15:00:40Z", true},   // 6 minutes before now (2025-06-15T15:06:40Z)
      {"2025-06-15T15:02:40Z", false},  // 4 minutes before
      {"", false},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    World w;
    w.s.Now = [now] { return now; };
    const std::string tgz = testing::BuildTarGz({{"zorvent-updater", "new build"}});
    w.server.Serve("dl.zorvent.app", kAssetPath, tgz);
    // The empty row passes no member at all, so it tests a document without an expiry rather than
    // one with an empty date.
    w.offer("1.2.0", "linux-amd64", Sha256Hex(tgz), std::int64_t(tgz.size()),
            "https://dl.zorvent.app" + kAssetPath,
            c.expires.empty() ? "" : R"(,"expires":")" + c.expires + "\"");
    auto r = w.s.Update(Context());
    if (c.refused) {
      ASSERT_THAT(r, FailsWith(Kind::Verify));
      EXPECT_EQ(r.error().text(),
                "verify: updater.json 의 유효 기간이 지났음(expires " + c.expires + ")");
      // The expiry is judged from the document alone, so an expired offer costs no asset request.
      EXPECT_EQ(w.requests(kAssetPath), 0u);
      EXPECT_EQ(ReadFile(w.s.InstalledExe()), "old build");
    } else {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(ReadFile(w.s.InstalledExe()), "new build");
    }
  }
}

}  // namespace
}  // namespace zorvent::selfupdate
