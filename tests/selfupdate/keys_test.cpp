// The self-update under key sets: a build ships only with the signatures
// the held set asks of updater.json.
#include <gtest/gtest.h>

#include <thread>

#include "base/base64.h"
#include "manifest/keychain.h"
#include "selfupdate/selfupdate.h"
#include "support/keysets.h"
#include "support/matchers.h"
#include "support/memory_host.h"
#include "support/signer.h"
#include "support/targz.h"
#include "support/tempdir.h"

namespace zorvent::selfupdate {
namespace {

using testing::Exists;
using testing::MemoryHost;
using testing::PointerMember;
using testing::ReadFile;
using testing::RoleOf;
using testing::ServeSet;
using testing::SignedBy;
using testing::Signer;
using testing::TempDir;
using testing::WriteFile;
using ::zorvent::testing::FailsWith;

const std::string kAssetPath = "/downloads/zorvent-updater-linux-amd64.tar.gz";

// An installed copy running as itself; the maker has published version 2 of
// the key set: release and offline key both sign updater.json.
struct World {
  MemoryHost server;
  // Only built is in s.Keys; offline and release become known to the copy through version 2 of the
  // key set.
  Signer built, offline, release;
  TempDir home;
  Self s;
  std::string doc2, sigs2;

  World() {
    s.OS = "linux";
    s.Arch = "amd64";
    s.Home = home.path();
    s.Getenv = [](std::string_view) { return std::string(); };
    // The callback captures this and asks for the path when called, so a World has to stay where
    // it was constructed: a copy's Exe would still read the first object.
    s.Exe = [this]() -> Result<std::string> { return s.InstalledExe(); };
    // Fails the update if anything is started, which pins down that the Linux route unpacks and
    // swaps without another program.
    s.Exec = [](const std::string& p, const std::vector<std::string>&) -> Result<void> {
      return Error::Text(p + " must not run here");
    };
    s.HTTP = manifest::NewClient(server.Options());
    s.Current = "1.0.1";
    s.Files = &file::OS();
    s.Now = [] { return std::chrono::system_clock::now(); };
    s.Sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    s.Keys = {built.PublicKey()};
    WriteFile(s.InstalledExe(), "old build");
    manifest::KeySet v2;
    v2.version = 2;
    v2.root = RoleOf({&offline});
    v2.release = RoleOf({&release});
    // The 2 is the threshold: updater.json needs signatures from both keys of this role, and
    // neither can stand in for the other.
    v2.updater = RoleOf({&release, &offline}, 2);
    doc2 = manifest::EncodeKeySet(v2);
    // built signs so that a copy knowing just that key can accept the new set; offline signs as
    // the root the new set names.
    sigs2 = SignedBy(doc2, {&built, &offline});
    ServeSet(server, "zorvent.app", 2, doc2, sigs2);
    const std::string tgz = testing::BuildTarGz({{"zorvent-updater", "new build"}});
    server.Serve("dl.zorvent.app", kAssetPath, tgz);
    // The pointer member is made from doc2, so the set must be encoded before this text is put
    // together. Signing is left to offer(), which differs by row.
    updater = R"({"version":"1.2.0","files":{"linux-amd64":{"url":"https://dl.zorvent.app)" +
              kAssetPath + R"(","sha256":")" + testing::Sha256Hex(tgz) + R"(","size":)" +
              std::to_string(tgz.size()) + "}}" + PointerMember(2, doc2) + "}";
  }
  std::string updater;
  // Adds one signature per letter over the same text and drops no repeats, so "rr" gives two
  // signatures from one key. Any letter but r and o signs with built.
  void offer(const std::string& by) {
    std::vector<std::string> sigs;
    for (char k : by)
      sigs.push_back((k == 'r' ? release : k == 'o' ? offline : built).Sign(updater));
    server.Serve("zorvent.app", "/downloads/updater.json", updater);
    server.Serve("zorvent.app", "/downloads/updater.json.sig", manifest::JoinSignatures(sigs));
  }
  std::size_t requests(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.Seen()) n += r.path == path;
    return n;
  }
  std::string kept() const { return s.DataDir() + "/" + manifest::kKeyStoreFile; }
};

TEST(UpdateUnderKeySets, OneSignatureWhereTwoAreNeededShipsNothing) {
  // Signatures count by key, not by entry: "rr" carries two and is still reported as 1 of the 2
  // required. "b" gets a different error because version 2 lists the built key in none of its
  // roles.
  struct Case {
    std::string by;     // r: the release key, o: the offline key, b: the build's own
    std::string error;  // empty: replaced
  } cases[] = {
      {"r", "verify: updater.json 의 서명이 모자람: 1개, 키 묶음 판 2 은 2개를 요구"},
      {"o", "verify: updater.json 의 서명이 모자람: 1개, 키 묶음 판 2 은 2개를 요구"},
      {"b", "폐기된 키"},
      {"rr", "verify: updater.json 의 서명이 모자람: 1개, 키 묶음 판 2 은 2개를 요구"},
      {"ro", ""},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    World w;
    w.offer(c.by);
    auto r = w.s.Update(Context());
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_TRUE(*r);
      EXPECT_EQ(ReadFile(w.s.InstalledExe()), "new build");
    } else {
      ASSERT_THAT(r, FailsWith(Kind::Verify));
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
      EXPECT_EQ(ReadFile(w.s.InstalledExe()), "old build");
      // With no asset request and no work folder, the refusal must have come before the download
      // began.
      EXPECT_EQ(w.requests(kAssetPath), 0u);
      EXPECT_FALSE(Exists(w.s.DataDir() + "/self-work"));
    }
    // The set itself was sound: it is kept either way.
    auto held = manifest::LoadHeld({w.kept(), &file::OS()}, w.s.Keys);
    ASSERT_TRUE(held.ok()) << held.error().text();
    EXPECT_EQ(held->set.version, 2);
  }
}

}  // namespace
}  // namespace zorvent::selfupdate
