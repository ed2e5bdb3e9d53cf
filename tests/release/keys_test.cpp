// The key set ceremony through the toolkit: each set made, signed and
// checked as the updater checks it, the manifests made under it, published
// in order and checked live from version 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/base64.h"
#include "base/text.h"
#include "manifest/keychain.h"
#include "manifest/manifest.h"
#include "release/cli.h"
#include "support/https_server.h"
#include "support/matchers.h"
#include "support/memory_host.h"
#include "support/signer.h"
#include "support/targz.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "support/zip.h"

namespace zorvent::release {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

struct Ran {
  int code;
  std::string out, err;
};

// The maker's keys as init makes them (both in the build), a third key made
// for the rotation, and the site folder.
struct Ceremony {
  TempDir dir;
  std::string release = dir / "release-key.pem", offline = dir / "offline.pem",
              release2 = dir / "release-key-2.pem", site = dir / "site";
  std::map<std::string, std::string> publicOf;
  Env env;

  Ceremony() {
    env.Getenv = [](std::string_view) { return std::string(); };
    env.Now = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1765000000));
    };
    for (const std::string& k : {release, offline, release2}) {
      Ran r = tool({"keygen", "--out", k});
      EXPECT_EQ(r.code, 0) << r.err;
      publicOf[k] = std::string(text::TrimSpace(r.out));
    }
    env.Keys = {*base64::Decode(publicOf[release]), *base64::Decode(publicOf[offline])};
  }
  Ran tool(const std::vector<std::string>& argv) {
    std::ostringstream out, err;
    const int code = Main(argv, out, err, env);
    return {code, out.str(), err.str()};
  }
  // The rotation after a leak of the release key: the offline key alone is
  // root, a new release key signs, and updater.json needs both.
  Ran rotate(const std::string& signer) {
    return tool({"keys", "next", "--site", site, "--key", signer, "--root", offline, "--release",
                 release2, "--updater", release2, "--updater", publicOf[offline], "--threshold",
                 "updater=2", "--revoke", release});
  }
  Ran extension(const std::string& key) {
    const std::string zip = dir / "zorvent-2.0.zip";
    testing::WriteZip(
        zip, {testing::File("zorvent-extension/manifest.json", testing::ManifestOf("2.0"))});
    WriteFile(site + "/zorvent-2.0.zip", ReadFile(zip));
    return tool({"extension", "--key", key, "--archive", zip, "--url",
                 "https://dl.zorvent.app/downloads/zorvent-2.0.zip", "--out", site});
  }
  Ran updater(const std::vector<std::string>& keys) {
    const std::string tgz = site + "/u.tar.gz";
    std::string elf = std::string(
                          "\x7f"
                          "ELF\x02\x01\x01",
                          7) +
                      std::string(11, '\0');
    elf += char(62);
    elf += '\0';
    WriteFile(tgz, testing::BuildTarGz(
                       {{.name = "zorvent-updater", .data = elf + std::string(44, '\0')}}));
    std::vector<std::string> argv{
        "updater",
        "--version",
        "1.2.0",
        "--asset",
        "linux-amd64=" + tgz + ",https://dl.zorvent.app/downloads/u.tar.gz",
        "--out",
        site};
    for (const std::string& k : keys) {
      argv.push_back("--key");
      argv.push_back(k);
    }
    return tool(argv);
  }
};

TEST(KeysCeremony, RotateRevokeAndTwoSignaturesFromSetToLiveCheck) {
  Ceremony c;
  Ran v1 = c.tool({"keys", "show"});
  ASSERT_EQ(v1.code, 0) << v1.err;
  EXPECT_NE(v1.out.find("key set version 1 (the build's own keys)\nroot: 1 of 2 must sign\n"),
            std::string::npos)
      << v1.out;

  // A set the old root did not sign is never written.
  Ran unsigned_ = c.rotate(c.release2);
  EXPECT_EQ(unsigned_.code, 2);
  EXPECT_NE(unsigned_.err.find("an updater that holds version 1 would refuse this set: verify: "
                               "keys.json 판 2 에 앞 판 루트 키의 서명이 모자람: 0개, 1개 필요"),
            std::string::npos)
      << unsigned_.err;
  EXPECT_FALSE(std::filesystem::exists(c.site + "/keys/2.json"));
  // A threshold above its keys is refused as the updater would read it.
  Ran tooHigh =
      c.tool({"keys", "next", "--site", c.site, "--key", c.offline, "--threshold", "root=3"});
  EXPECT_EQ(tooHigh.code, 1);
  EXPECT_NE(tooHigh.err.find("root.threshold 3 exceeds its 2 keys"), std::string::npos)
      << tooHigh.err;

  Ran rotated = c.rotate(c.offline);
  ASSERT_EQ(rotated.code, 0) << rotated.err;
  EXPECT_EQ(ReadFile(c.site + "/keys.json"), ReadFile(c.site + "/keys/2.json"));
  EXPECT_NE(rotated.out.find("updater: 2 of 2 must sign"), std::string::npos) << rotated.out;
  EXPECT_NE(rotated.out.find("revoked:\n  " + c.publicOf[c.release]), std::string::npos);
  Ran shown = c.tool({"keys", "show", "--site", c.site});
  EXPECT_NE(shown.out.find("key set version 2\n"), std::string::npos) << shown.out;

  // The manifests: the leaked key is refused, one signature on updater.json too.
  Ran leaked = c.extension(c.release);
  EXPECT_EQ(leaked.code, 2);
  EXPECT_NE(leaked.err.find("폐기된 키 " + c.publicOf[c.release]), std::string::npos) << leaked.err;
  EXPECT_FALSE(std::filesystem::exists(c.site + "/latest.json"));
  ASSERT_EQ(c.extension(c.release2).code, 0);
  manifest::ExtRelease ext;
  ASSERT_TRUE(manifest::Decode(ReadFile(c.site + "/latest.json"), ext).ok());
  ASSERT_TRUE(ext.Keys);
  EXPECT_EQ(ext.Keys->version, 2);
  EXPECT_EQ(ext.Keys->sha256, testing::Sha256Hex(ReadFile(c.site + "/keys.json")));
  Ran one = c.updater({c.release2});
  EXPECT_EQ(one.code, 2);
  EXPECT_NE(one.err.find("updater.json 의 서명이 모자람: 1개, 키 묶음 판 2 은 2개를 요구"),
            std::string::npos)
      << one.err;
  ASSERT_EQ(c.updater({c.release2, c.offline}).code, 0);

  // The order: what the manifests name, the chain, keys.json, then the manifests.
  Ran plan = c.tool({"publish", "--site", c.site, "--plan"});
  ASSERT_EQ(plan.code, 0) << plan.err;
  const auto chainAt = plan.out.find("the key set versions, oldest first");
  const auto newestAt = plan.out.find("keys.json and its signature, together");
  const auto latestAt = plan.out.find("latest.json and its signature");
  const auto archiveAt = plan.out.find("zorvent-2.0.zip");
  EXPECT_TRUE(archiveAt < chainAt && chainAt < newestAt && newestAt < latestAt &&
              latestAt != std::string::npos)
      << plan.out;
  const std::string served = c.dir / "served";
  ASSERT_EQ(c.tool({"publish", "--site", c.site, "--to", served}).code, 0);

  // The live check walks the served chain from version 1.
  testing::MemoryHost server;
  for (const auto& e : std::filesystem::recursive_directory_iterator(served)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(e.path(), served).generic_string();
    server.Serve("zorvent.app", "/downloads/" + rel, ReadFile(e.path().string()));
    server.Serve("dl.zorvent.app", "/downloads/" + rel, ReadFile(e.path().string()));
  }
  c.env.NewClient = [&server] { return manifest::NewClient(server.Options()); };
  Ran live = c.tool({"check"});
  EXPECT_EQ(live.code, 0) << live.out;
  EXPECT_NE(live.out.find("keys.json: OK version 2, each version from 1 signed by the root before "
                          "it\nlatest.json: OK version 2.0"),
            std::string::npos)
      << live.out;
  EXPECT_NE(live.out.find("updater.json: OK version 1.2.0"), std::string::npos) << live.out;

  // A live chain that does not hold: said, with the updater's code.
  server.Serve("zorvent.app", "/downloads/keys/2.json.sig",
               testing::Signer(c.release2).SignBase64(ReadFile(c.site + "/keys/2.json")));
  Ran broken = c.tool({"check"});
  EXPECT_EQ(broken.code, 2) << broken.out;
  EXPECT_NE(broken.out.find("keys.json: verify: keys.json 판 2 에 앞 판 루트 키의 서명이 모자람"),
            std::string::npos)
      << broken.out;
}

TEST(KeysCeremony, ASecondSignatureAddedLaterAndPublishRefusesAStaleManifest) {
  Ceremony c;
  ASSERT_EQ(c.updater({c.release}).code, 0);  // version 1: one key, as before
  const std::string doc = c.site + "/updater.json";
  ASSERT_EQ(c.rotate(c.offline).code, 0);
  // Published under version 1, the manifest does not name the site's set.
  Ran stale = c.tool({"publish", "--site", c.site, "--plan"});
  EXPECT_EQ(stale.code, 2);
  EXPECT_NE(stale.err.find("updater.json does not name the site's key set, version 2"),
            std::string::npos)
      << stale.err;
  ASSERT_EQ(c.updater({c.release2}).code, 2);
  // A doc signed once under the set gets its second signature from the
  // offline key's holder.
  ASSERT_EQ(c.updater({c.release2, c.offline}).code, 0);
  const std::string both = ReadFile(doc + ".sig");
  WriteFile(doc + ".sig", both.substr(0, both.find('\n') + 1));
  EXPECT_EQ(c.tool({"publish", "--site", c.site, "--plan"}).code, 2);
  Ran added = c.tool({"keys", "sign", "--key", c.offline, doc});
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_NE(added.out.find("(2 signatures)"), std::string::npos) << added.out;
  Ran again = c.tool({"keys", "sign", "--key", c.offline, doc});
  EXPECT_NE(again.out.find("(2 signatures)"), std::string::npos) << "a key signs once";
  EXPECT_EQ(c.tool({"publish", "--site", c.site, "--plan"}).code, 0);
  // verify takes a file of several signatures: the key's own is enough.
  EXPECT_EQ(c.tool({"verify", "--pubkey", c.publicOf[c.offline], doc}).code, 0);
  EXPECT_EQ(c.tool({"verify", "--pubkey", c.publicOf[c.release2], doc}).code, 0);
  Ran stranger = c.tool({"verify", "--pubkey", c.publicOf[c.release], doc});
  EXPECT_EQ(stranger.code, 2);
  EXPECT_NE(stranger.err.find("verify: the signature does not match"), std::string::npos)
      << stranger.err;
  auto newest = manifest::ParseKeySet(ReadFile(c.site + "/keys.json"));
  ASSERT_TRUE(newest.ok());
  EXPECT_TRUE(manifest::CheckSigned("updater.json", *newest, manifest::Role::Updater, ReadFile(doc),
                                    ReadFile(doc + ".sig"), c.env.Keys)
                  .ok());
}

// A root of two keys, both needed: the set that raises it and every set
// after it are written only with both.
TEST(KeysCeremony, ARaisedRootThresholdHoldsForTheSetsThatFollow) {
  Ceremony c;
  const std::vector<std::string> raise{"keys",    "next",   "--site",   c.site,        "--root",
                                       c.offline, "--root", c.release2, "--threshold", "root=2"};
  auto with = [](std::vector<std::string> argv, const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
      argv.push_back("--key");
      argv.push_back(k);
    }
    return argv;
  };
  Ran one = c.tool(with(raise, {c.offline}));
  EXPECT_EQ(one.code, 2);
  EXPECT_NE(one.err.find("keys.json 판 2 에 새 판 루트 키의 서명이 모자람: 1개, 2개 필요"),
            std::string::npos)
      << one.err;
  ASSERT_EQ(c.tool(with(raise, {c.offline, c.release2})).code, 0);
  const std::vector<std::string> next{"keys", "next", "--site", c.site, "--release", c.release2};
  Ran short_ = c.tool(with(next, {c.offline}));
  EXPECT_EQ(short_.code, 2);
  EXPECT_NE(short_.err.find("keys.json 판 3 에 앞 판 루트 키의 서명이 모자람: 1개, 2개 필요"),
            std::string::npos)
      << short_.err;
  EXPECT_FALSE(std::filesystem::exists(c.site + "/keys/3.json"));
  ASSERT_EQ(c.tool(with(next, {c.release2, c.offline})).code, 0);
  Ran shown = c.tool({"keys", "show", "--site", c.site});
  EXPECT_NE(shown.out.find("key set version 3\nroot: 2 of 2 must sign\n"), std::string::npos)
      << shown.out;
}

}  // namespace
}  // namespace zorvent::release
