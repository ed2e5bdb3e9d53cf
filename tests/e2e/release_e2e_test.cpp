// A release made with zorvent-release, served as a maker would serve it, and
// the real updater taking it, or refusing what it must refuse.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/platform/process.h"
#include "base/text.h"
#include "e2e/user.h"
#include "support/paths.h"
#include "support/zip.h"

namespace zorvent::e2e {
namespace {

using ::zorvent::testing::ContentsWithoutStatus;
using ::zorvent::testing::ExtensionFiles;
using ::zorvent::testing::File;
using ::zorvent::testing::ReadFile;
using ::zorvent::testing::Sha256Hex;
using ::zorvent::testing::WriteFile;
using ::zorvent::testing::ZipEntry;

// The path is what the server registers and the URL is what the signed document names; building
// one from the other keeps them in step.
const std::string kZipPath = "/downloads/zorvent-2.0.zip";
const std::string kZipURL = "https://dl.zorvent.app" + kZipPath;

// Runs the toolkit; fails the test when it fails.
std::string tool(const std::vector<std::string>& args) {
  // A failure is recorded without ending the test, and the text comes back either way.
  process::Output o = process::Run(ZORVENT_RELEASE_EXE, args);
  EXPECT_FALSE(o.err) << o.combined;
  return o.combined;
}

class Release : public User {
 protected:
  void SetUp() override {
    User::SetUp();
    if (IsSkipped()) return;
    serve("1.0");  // the server; its own documents are replaced below
    out = root / "out";
    // The toolkit speaks the maker's language: English here, whatever the
    // machine's locale.
    ::setenv("ZORVENT_UPDATER_LANG", "en", 1);
  }
  std::string zipOf(const ::zorvent::testing::Files& files) {
    std::vector<ZipEntry> entries;
    for (const auto& [rel, c] : files) entries.push_back(File("zorvent-extension/" + rel, c));
    const std::string zip = root / "ext.zip";
    ::zorvent::testing::WriteZip(zip, entries);
    return zip;
  }
  // Puts documents and files on the server as the maker uploads them.
  void upload(const std::string& name, const std::string& doc, const std::string& sig) {
    release->server.Serve("zorvent.app", "/downloads/" + name, doc);
    release->server.Serve("zorvent.app", "/downloads/" + name + ".sig", sig);
  }
  void uploadLatest() {
    upload("latest.json", ReadFile(out + "/latest.json"), ReadFile(out + "/latest.json.sig"));
  }
  std::string out;
};

TEST_F(Release, ToolkitReleaseUpdatesAFolder) {
  const std::string zip = zipOf(ExtensionFiles("2.0"));
  // Writes latest.json and latest.json.sig into out, so it has to run before uploadLatest reads
  // them. The archive served next is the same file the toolkit measured.
  tool({"extension", "--key", ZORVENT_E2E_KEY, "--archive", zip, "--url", kZipURL, "--out", out});
  release->server.Serve("dl.zorvent.app", kZipPath, ReadFile(zip));
  uploadLatest();
  const std::string ext = profile("Default", "1.0");
  Ran r = run({});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("2.0"));
}

TEST_F(Release, TheUpdaterRefusesWhatWasNotReleasedAsMade) {
  const std::string zip = zipOf(ExtensionFiles("2.0"));
  tool({"extension", "--key", ZORVENT_E2E_KEY, "--archive", zip, "--url", kZipURL, "--out", out});
  release->server.Serve("dl.zorvent.app", kZipPath, ReadFile(zip));
  const std::string doc = ReadFile(out + "/latest.json"), sig = ReadFile(out + "/latest.json.sig");
  const std::string ext = profile("Default", "1.0");
  const auto before = ContentsWithoutStatus(ext);

  // One byte changed after signing.
  std::string changed = doc;
  changed[changed.find("\"2.0\"") + 1] = '3';
  upload("latest.json", changed, sig);
  EXPECT_EQ(run({}).code, 2);

  // Signed by a key the build does not carry.
  const std::string stranger = root / "stranger.pem";
  tool({"keygen", "--out", stranger});
  WriteFile(out + "/doc.json", doc);
  tool({"sign", "--key", stranger, out + "/doc.json"});
  upload("latest.json", doc, ReadFile(out + "/doc.json.sig"));
  EXPECT_EQ(run({}).code, 2);

  // An archive the toolkit refuses, forced through by hand with a good signature.
  std::vector<ZipEntry> hostile;
  for (const auto& [rel, c] : ExtensionFiles("2.0")) {
    hostile.push_back(File("zorvent-extension/" + rel, c));
  }
  hostile.push_back(File("..\\evil.js", "x"));
  const std::string bad = ::zorvent::testing::BuildZip(hostile);
  WriteFile(root / "bad.zip", bad);
  process::Output refused = process::Run(
      ZORVENT_RELEASE_EXE,
      {"extension", "--key", ZORVENT_E2E_KEY, "--archive", root / "bad.zip", "--url", kZipURL});
  ASSERT_TRUE(refused.err);
  // The toolkit tells the maker in English, the updater logs its own words.
  EXPECT_EQ(refused.combined,
            "zorvent-release extension: verify: an unsafe path in the zip: \"..\\\\evil.js\"\n");
  release->server.Serve("dl.zorvent.app", kZipPath, bad);
  const std::string forced = R"({"version":"2.0","file":")" + kZipURL + R"(","sha256":")" +
                             Sha256Hex(bad) + R"(","size":)" + std::to_string(bad.size()) + "}";
  WriteFile(out + "/forced.json", forced);
  tool({"sign", "--key", ZORVENT_E2E_KEY, out + "/forced.json"});
  upload("latest.json", forced, ReadFile(out + "/forced.json.sig"));
  EXPECT_EQ(run({}).code, 2);
  EXPECT_EQ(log().back().find("zip 안 경로가 위험함 \"..\\\\evil.js\"") != std::string::npos, true)
      << log().back();

  EXPECT_EQ(ContentsWithoutStatus(ext), before) << "nothing was changed by any of them";
}

// A bad release taken back with `revert`: the real updater on the bad
// version moves on to the older content under the higher version, while
// publishing the older release again would have left it where it was.
TEST_F(Release, RevertMovesUsersOfABadReleaseOn) {
  const std::string served = root / "served";
  // Every file of the served folder, on both hosts, as a static host serves it.
  auto serveFolder = [&] {
    for (const auto& e : std::filesystem::recursive_directory_iterator(served)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = std::filesystem::relative(e.path(), served).string();
      for (const char* host : {"zorvent.app", "dl.zorvent.app"}) {
        release->server.Serve(host, "/downloads/" + rel, ReadFile(e.path().string()));
      }
    }
  };
  auto put = [&](const std::string& version) {
    const std::string name = "zorvent-" + version + ".zip", site = root / ("site-" + version);
    std::filesystem::create_directories(site);
    std::filesystem::copy_file(zipOf(ExtensionFiles(version)), site + "/" + name);
    tool({"extension", "--key", ZORVENT_E2E_KEY, "--archive", site + "/" + name, "--url",
          "https://dl.zorvent.app/downloads/" + name, "--out", site});
    tool({"publish", "--site", site, "--to", served});
    serveFolder();
    return site + "/" + name;
  };
  const std::string good = put("2.0");
  const std::string ext = profile("Default", "1.0");
  ASSERT_EQ(run({}).code, 0);
  put("2.1");  // the bad one
  Ran bad = run({});
  ASSERT_EQ(bad.code, 0) << bad.out << bad.err;
  ASSERT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("2.1"));

  // Publishing 2.0 again is refused, and would leave the user on 2.1.
  process::Output again =
      process::Run(ZORVENT_RELEASE_EXE, {"publish", "--site", root / "site-2.0", "--to", served});
  ASSERT_TRUE(again.err);
  EXPECT_NE(again.combined.find("latest.json: version 2.0 is lower than the live 2.1"),
            std::string::npos)
      << again.combined;

  const std::string said = tool({"revert", "--key", ZORVENT_E2E_KEY, "--archive", good, "--url",
                                 "https://dl.zorvent.app/downloads/zorvent-2.2.zip", "--to", served,
                                 "--out", root / "site-revert"});
  EXPECT_NE(said.find("as version 2.2, in place of the live 2.1"), std::string::npos) << said;
  serveFolder();
  Ran back = run({});
  EXPECT_EQ(back.code, 0) << back.out << back.err;
  EXPECT_NE(back.out.find("to v2.2."), std::string::npos) << back.out;
  ::zorvent::testing::Files want = ExtensionFiles("2.0");
  want["manifest.json"] = ::zorvent::testing::ManifestOf("2.2");
  EXPECT_EQ(ContentsWithoutStatus(ext), want);
  // A user still on 2.0 takes it too; the content is the same.
  const std::string other = profile("Profile 1", "2.0");
  EXPECT_EQ(run({}).code, 0);
  EXPECT_EQ(ContentsWithoutStatus(other), want);
}

// The installed copy takes the `make dist` tarball of a newer build through a
// toolkit-made updater.json.
TEST_F(Release, InstalledCopyUpdatesItselfFromTheDistTarball) {
  // The name and folder matter: this is the place the updater treats as its installed copy.
  const std::string installed = data() + "/zorvent-updater";
  WriteFile(installed, ReadFile(ZORVENT_E2E_EXE));
  ::chmod(installed.c_str(), 0755);
  // The profile is at 1.0, the version SetUp serves, so the run has no extension update to make.
  profile("Default", "1.0");

  process::Output dist = process::Run(ZORVENT_DIST_SCRIPT, {ZORVENT_E2E_NEXT_EXE, root / "dist"});
  ASSERT_FALSE(dist.err) << dist.combined;
  // The script prints the tarball's path with a line end, which must go before the text is used as
  // a path.
  const std::string tarball(text::TrimSpace(dist.combined));
  EXPECT_EQ(std::filesystem::path(tarball).filename(),
            "zorvent-updater-9.9.9-linux-" + std::string(consts::Arch()) + ".tar.gz");
  const std::string assetPath = "/downloads/" + std::filesystem::path(tarball).filename().string();
  // An asset is given as platform=file,url. With an Arch of amd64 that is linux-amd64=, the
  // tarball's path, a comma, and the URL ending in zorvent-updater-9.9.9-linux-amd64.tar.gz.
  tool({"updater", "--key", ZORVENT_E2E_KEY, "--version", "9.9.9", "--asset",
        "linux-" + std::string(consts::Arch()) + "=" + tarball + ",https://dl.zorvent.app" +
            assetPath,
        "--out", out});
  release->server.Serve("dl.zorvent.app", assetPath, ReadFile(tarball));
  upload("updater.json", ReadFile(out + "/updater.json"), ReadFile(out + "/updater.json.sig"));

  // Started from the installed path and in the background, the two conditions for a self-update.
  Ran r = run({"--background"}, "en_US.UTF-8", "", installed);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(log().back(), "업데이터 자기 업데이트 완료");
  // Running the replaced file shows that it is the newer build and can still be executed.
  EXPECT_EQ(run({"--version"}, "C", "", installed).out, "9.9.9\n");
}

}  // namespace
}  // namespace zorvent::e2e
