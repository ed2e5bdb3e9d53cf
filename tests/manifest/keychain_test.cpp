/*
 * Runs the loaders against a local HTTPS server and a key store in a temporary directory. A Maker
 * supplies the keys, the signed chain and the trust settings; a test publishes documents, loads
 * them, then looks at the result, the request paths the server saw and the bytes left in the
 * store. The loads share the store, so a set accepted by one load decides which signers the next
 * one takes. Refusals are checked by kind and text, and mostly also by the store staying as it
 * was.
 */
#include "manifest/keychain.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.h"
#include "manifest/manifest.h"
#include "support/https_server.h"
#include "support/keysets.h"
#include "support/matchers.h"
#include "support/signer.h"
#include "support/tempdir.h"

namespace zorvent::manifest {
namespace {

using testing::HttpsServer;
using testing::PointerMember;
using testing::RoleOf;
using testing::ServeSet;
using testing::SignedBy;
using testing::Signer;
using testing::TempDir;
using ::zorvent::testing::FailsWith;

const std::string kApex = "zorvent.app";
// Has the length of a SHA-256 in hex. The loads here request the manifest, its signature and key
// sets, so no download has to match it.
const std::string kDigest(64, 'a');

// The members text goes straight after the sha256 value, so it must bring its own leading comma,
// as the result of PointerMember does. Empty members give a manifest that names no key set.
std::string latest(const std::string& members = "") {
  return R"({"version":"2.3.0","file":"/downloads/z.zip","sha256":")" + kDigest + "\"" + members +
         "}";
}

// A maker's keys and the chain they sign: version 1 is the build's key;
// version 2 moves the root to the offline key and signing to the release
// key, with two signatures on updater.json; version 3 replaces the release
// key after a leak.
struct Maker {
  // Declaration order matters in this struct: doc2 and doc3 are initialised by calling v2() and
  // v3(), which read these signers, and the signatures are then made over the finished documents.
  // Moving the signers below them would read keys not yet constructed.
  Signer built, offline, release, release2;
  HttpsServer server;
  std::unique_ptr<Client> client = NewClient(server.Options());
  TempDir data;
  // Only a path at first. The file appears when KeepHeld or an accepted walk writes it, so a new
  // Maker starts like a fresh installation.
  std::string store = data / "keys.json";

  KeySet v2() const {
    KeySet s;
    s.version = 2;
    s.root = RoleOf({&offline});
    s.release = RoleOf({&release});
    s.updater = RoleOf({&release, &offline}, 2);
    s.revoked = {built.PublicKey()};
    return s;
  }
  // Starts from v2, so the root stays the offline key. The revoked list grows instead of being
  // replaced: the build's key remains on it beside the leaked release key.
  KeySet v3() const {
    KeySet s = v2();
    s.version = 3;
    s.release = RoleOf({&release2});
    s.updater = RoleOf({&release2, &offline}, 2);
    s.revoked = {built.PublicKey(), release.PublicKey()};
    return s;
  }
  const std::string doc2 = EncodeKeySet(v2()), doc3 = EncodeKeySet(v3());
  // The step to version 2 changes the root, so it needs both sides: the build's key as root of
  // version 1 and the offline key as root of version 2.
  const std::string sigs2 = SignedBy(doc2, {&built, &offline});
  // The root is the offline key in both version 2 and version 3, so its one signature meets the
  // old root's threshold and the new one's.
  const std::string sigs3 = SignedBy(doc3, {&offline});

  // Only the build's key is built in. The release and offline keys have to be learned from the
  // chain or from the store.
  Trust trust() const {
    Trust t = testing::Trusting({built.PublicKey()});
    t.keyStore = {store, &file::OS()};
    return t;
  }
  void publishChain() {
    ServeSet(server, kApex, 2, doc2, sigs2);
    ServeSet(server, kApex, 3, doc3, sigs3);
  }
  // Publishing a name again replaces what was served before; the rotation test relies on this to
  // change latest.json between loads.
  void publish(const std::string& name, const std::string& doc, const std::string& sigs) {
    server.Serve(kApex, "/downloads/" + name, doc);
    server.Serve(kApex, "/downloads/" + name + ".sig", sigs);
  }
  // Paths in the order of the requests, gathered over the whole life of the server. A test with
  // several loads must therefore compare the tail or the growth of the list.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& s : server.Seen()) out.push_back(s.path);
    return out;
  }
  // A store that does not exist reads as empty text, so one comparison before and after a load
  // also covers the case where nothing was ever kept.
  std::string kept() const { return testing::Exists(store) ? testing::ReadFile(store) : ""; }
};

TEST(KeyStore, KeptOwnerOnlyAndReadBack) {
  Maker m;
  const std::vector<std::string> builtIn{m.built.PublicKey()};
  // No file yet is not an error: the held set is then the one implied by the built-in keys, at
  // version 1.
  auto none = LoadHeld({m.store, &file::OS()}, builtIn);
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_EQ(none->set, ImpliedSet(builtIn));
  EXPECT_EQ(none->set.version, 1);

  ASSERT_TRUE(KeepHeld({m.store, &file::OS()}, {m.v2(), m.doc2, m.sigs2}).ok());
  // The mask drops bits outside the owner, group and other permissions, so the comparison demands
  // exactly read and write for the owner.
  EXPECT_EQ(std::filesystem::status(m.store).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto back = LoadHeld({m.store, &file::OS()}, builtIn);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->set, m.v2());
  EXPECT_EQ(back->document, m.doc2);
  EXPECT_EQ(back->signatures, m.sigs2);
  // No temporary file may stay beside the store after a successful write.
  EXPECT_FALSE(testing::Exists(m.store + ".tmp"));
}

TEST(KeyStore, WhatIsNotASoundKeptSetIsRefusedAndLeft) {
  Maker m;
  const std::vector<std::string> builtIn{m.built.PublicKey()};
  ASSERT_TRUE(KeepHeld({m.store, &file::OS()}, {m.v2(), m.doc2, m.sigs2}).ok());
  const std::string good = m.kept();
  std::string flipped = good;
  // A changed character in the root key's signature, the last line.
  char& sigChar = flipped[flipped.rfind("\\n\"") - 10];
  // Swapping between two letters of the base64 alphabet always changes the character and keeps the
  // text well formed, so the refusal has to come from checking the signature and not from parsing.
  sigChar = sigChar == 'A' ? 'B' : 'A';
  std::string doc64flip = good;
  doc64flip[20] = doc64flip[20] == 'A' ? 'B' : 'A';
  // Each row puts something else at the store path. An empty file and a dangling link count as
  // broken, not as absent: falling back to the built-in keys there would bring revoked keys back
  // into service.
  struct Case {
    std::function<void()> make;
    std::string says;
  } cases[] = {
      {[&] { testing::WriteFile(m.store, "{"); }, "보관된 키 묶음"},
      {[&] { testing::WriteFile(m.store, flipped); }, "보관된 키 묶음"},
      {[&] { testing::WriteFile(m.store, doc64flip); }, "보관된 키 묶음"},
      {[&] { testing::WriteFile(m.store, ""); }, "보관된 키 묶음"},
      {[&] {
         // The target holds a good set, so this row is refused for being a link and not for its
         // contents.
         testing::WriteFile(m.data / "elsewhere", good);
         std::filesystem::create_symlink(m.data / "elsewhere", m.store);
       },
       "보관된 키 묶음"},
      {[&] { std::filesystem::create_symlink(m.data / "nowhere", m.store); }, "보관된 키 묶음"},
      {[&] { std::filesystem::create_directory(m.store); }, "보관된 키 묶음"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    // Clears the file, link or directory of the row before. A link is removed itself and its
    // target is left.
    std::filesystem::remove_all(m.store);
    c.make();
    // symlink_status does not follow links, so a dangling link reports as a link. The same type
    // after the load shows that the refused entry was not deleted or replaced by a regular file.
    const auto before = std::filesystem::symlink_status(m.store).type();
    auto got = LoadHeld({m.store, &file::OS()}, builtIn);
    ASSERT_THAT(got, FailsWith(Kind::Verify));
    EXPECT_NE(got.error().text().find(c.says), std::string::npos) << got.error().text();
    EXPECT_EQ(std::filesystem::symlink_status(m.store).type(), before);
  }
}

TEST(KeyChain, NoKeySetSendsTheSameTwoRequests) {
  Maker m;
  m.publish("latest.json", latest(), m.built.SignBase64(latest()));
  auto got = LoadExt(Context(), *m.client, m.trust());
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_FALSE(got->Keys);
  // The whole list is compared, so a manifest without a pointer must cause no request for a key
  // set.
  EXPECT_EQ(m.paths(),
            (std::vector<std::string>{"/downloads/latest.json", "/downloads/latest.json.sig"}));
  EXPECT_FALSE(testing::Exists(m.store));
}

TEST(KeyChain, TheRevokedKeyIsTakenBeforeTheRotationAndRefusedAfter) {
  Maker m;
  m.publishChain();
  // Before: the build's key signs latest.json.
  const std::string old = latest();
  m.publish("latest.json", old, m.built.SignBase64(old));
  // The chain is already served, but this manifest names no key set, so the load stays on version
  // 1, where the build's key may still sign.
  ASSERT_TRUE(LoadExt(Context(), *m.client, m.trust()).ok());

  // The rotation: latest.json signed by the new release key names version 3.
  const std::string rotated = latest(PointerMember(3, m.doc3));
  // The installation holds version 1 and does not know release2 yet. The signature can be accepted
  // only once the walk has reached version 3.
  m.publish("latest.json", rotated, m.release2.SignBase64(rotated));
  auto got = LoadExt(Context(), *m.client, m.trust());
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_TRUE(got->Keys);
  EXPECT_EQ(got->Keys->version, 3);
  auto held = LoadHeld({m.store, &file::OS()}, {m.built.PublicKey()});
  ASSERT_TRUE(held.ok()) << held.error().text();
  EXPECT_EQ(held->set, m.v3());
  // Version 2 is fetched although the manifest names 3, because each set is vouched for by the
  // root of the one before it. The manifest and its signature come first, since they say how far
  // to walk.
  const std::vector<std::string> walked{"/downloads/latest.json", "/downloads/latest.json.sig",
                                        "/downloads/keys/2.json", "/downloads/keys/2.json.sig",
                                        "/downloads/keys/3.json", "/downloads/keys/3.json.sig"};
  auto seen = m.paths();
  // The first load left two paths at the front of the list, so only the last six belong to the
  // rotation.
  EXPECT_EQ(std::vector<std::string>(seen.end() - 6, seen.end()), walked);

  // After: the build's key, and the leaked release key of version 2, are
  // refused by name; nothing more is fetched than the document and its pair.
  const std::string kept = m.kept();
  for (const Signer* leaked : {&m.built, &m.release}) {
    const std::size_t before = m.paths().size();
    m.publish("latest.json", old, leaked->SignBase64(old));
    auto refused = LoadExt(Context(), *m.client, m.trust());
    ASSERT_THAT(refused, FailsWith(Kind::Verify));
    EXPECT_EQ(refused.error().text(), "verify: latest.json 에 폐기된 키 " +
                                          base64::Encode(leaked->PublicKey()) +
                                          " 의 서명(키 묶음 판 3)");
    // rfind with position 0 tests for a prefix, which latest.json.sig shares. Any request for a
    // key set would fail here.
    for (std::size_t i = before; i < m.paths().size(); ++i) {
      EXPECT_EQ(m.paths()[i].rfind("/downloads/latest.json", 0), 0u) << m.paths()[i];
    }
    EXPECT_EQ(m.kept(), kept);
  }
  // The set held, named again: no walk.
  m.publish("latest.json", rotated, m.release2.SignBase64(rotated));
  const std::size_t before = m.paths().size();
  ASSERT_TRUE(LoadExt(Context(), *m.client, m.trust()).ok());
  // Two more requests are the manifest and its signature; version 3 itself comes from the store.
  EXPECT_EQ(m.paths().size(), before + 2);
}

TEST(KeyChain, BadStepsAreRefusedAndTheKeptSetStays) {
  struct Case {
    const char* what;
    bool holdV3;  // the installation has seen version 3 already
    std::function<void(Maker&)> serve;
    std::string says;
  } cases[] = {
      {"too few root keys", false,
       [](Maker& m) {
         // The new root signs but the build's key, root of version 1, does not: 0 of the 1
         // signature needed.
         ServeSet(m.server, kApex, 2, m.doc2, SignedBy(m.doc2, {&m.offline}));
         const std::string l = latest(PointerMember(2, m.doc2));
         m.publish("latest.json", l, m.release.SignBase64(l));
       },
       "verify: keys.json 판 2 에 앞 판 루트 키의 서명이 모자람: 0개, 1개 필요"},
      {"a version skipped", false,
       [](Maker& m) {
         // Version 3 is served at the path of version 2, so the version inside the document
         // decides, not the path.
         ServeSet(m.server, kApex, 2, m.doc3, SignedBy(m.doc3, {&m.built, &m.offline}));
         const std::string l = latest(PointerMember(3, m.doc3));
         m.publish("latest.json", l, m.release2.SignBase64(l));
       },
       "verify: keys.json 판 2 을 기다렸는데 판 3 이 왔음"},
      {"the digest the manifest names", false,
       [](Maker& m) {
         ServeSet(m.server, kApex, 2, m.doc2, m.sigs2);
         // The set served is sound; the pointer's digest is taken over the document plus one space
         // and so differs.
         const std::string l = latest(PointerMember(2, m.doc2 + " "));
         m.publish("latest.json", l, m.release.SignBase64(l));
       },
       "verify: keys.json 판 2 의 SHA-256 이 문서가 적은 것과 다름"},
      {"a missing version", false,
       [](Maker& m) {
         const std::string l = latest(PointerMember(2, m.doc2));
         m.publish("latest.json", l, m.release.SignBase64(l));
       },
       "verify: https://zorvent.app/downloads/keys/2.json → 404"},
      {"an older set replayed", true,
       [](Maker& m) {
         // The release key is revoked by the held version 3, so the manifest is refused for its
         // signer, whatever older set it names.
         m.publishChain();
         const std::string l = latest(PointerMember(2, m.doc2));
         m.publish("latest.json", l, m.release.SignBase64(l));
       },
       "폐기된 키"},
      {"an older set served as the next", true,
       [](Maker& m) {
         ServeSet(m.server, kApex, 4, m.doc2, m.sigs2);
         const std::string l = latest(PointerMember(4, m.doc2));
         m.publish("latest.json", l, m.release2.SignBase64(l));
       },
       "verify: keys.json 판 2 은 가진 판 3 보다 새롭지 않음"},
      {"another set under the version held", true,
       [](Maker& m) {
         // Same version as the held set but the digest of another document. No key set is served
         // in this row, so the refusal must come from comparing with the held one.
         const std::string l = latest(PointerMember(3, m.doc2));
         m.publish("latest.json", l, m.release2.SignBase64(l));
       },
       "verify: latest.json 이 적은 키 묶음 판 3 이 가진 판과 다름"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Maker for each row, so no keys, served documents or kept set carry over.
    Maker m;
    if (c.holdV3) {
      ASSERT_TRUE(KeepHeld({m.store, &file::OS()}, {m.v3(), m.doc3, m.sigs3}).ok());
    }
    // Taken after the optional seeding and before the load, so the last check shows that a refused
    // step neither advanced nor damaged the store.
    const std::string kept = m.kept();
    c.serve(m);
    auto got = LoadExt(Context(), *m.client, m.trust());
    ASSERT_THAT(got, FailsWith(Kind::Verify));
    EXPECT_NE(got.error().text().find(c.says), std::string::npos) << got.error().text();
    EXPECT_EQ(m.kept(), kept);
  }
}

TEST(KeyChain, ABrokenKeptSetStopsTheLoadBeforeAnyRequest) {
  Maker m;
  m.publishChain();
  m.publish("latest.json", latest(), m.built.SignBase64(latest()));
  // Valid JSON without a usable set. Everything served would be accepted on a fresh installation,
  // so the failure can come only from the store.
  testing::WriteFile(m.store, "{\"document\": \"AAAA\"}");
  auto got = LoadExt(Context(), *m.client, m.trust());
  ASSERT_THAT(got, FailsWith(Kind::Verify));
  EXPECT_NE(got.error().text().find("보관된 키 묶음"), std::string::npos);
  // The store must be read before the network is used, so a broken one causes no request at all.
  EXPECT_TRUE(m.paths().empty());
  EXPECT_EQ(m.kept(), "{\"document\": \"AAAA\"}");
}

TEST(KeyChain, UpdaterJsonNeedsTheThresholdOfItsSigners) {
  Maker m;
  m.publishChain();
  const std::string doc = R"({"version":"9.9.9","files":{}})";
  // Drops the closing brace, adds the pointer member with its leading comma, and closes the object
  // again.
  const std::string named = doc.substr(0, doc.size() - 1) + PointerMember(2, m.doc2) + "}";
  // Version 2 asks for both the release and the offline key. A revoked signer is reported by name
  // even where the count is short too, and the order of the signatures does not matter.
  struct Case {
    std::vector<const Signer*> by;
    std::string error;
  } cases[] = {
      {{&m.release}, "verify: updater.json 의 서명이 모자람: 1개, 키 묶음 판 2 은 2개를 요구"},
      {{&m.offline}, "verify: updater.json 의 서명이 모자람: 1개, 키 묶음 판 2 은 2개를 요구"},
      {{&m.release, &m.built},
       "verify: updater.json 에 폐기된 키 " + base64::Encode(m.built.PublicKey()) +
           " 의 서명(키 묶음 판 2)"},
      {{&m.offline, &m.release}, ""},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    std::vector<std::string> sigs;
    for (const Signer* s : c.by) sigs.push_back(s->Sign(named));
    m.publish("updater.json", named, JoinSignatures(sigs));
    auto got = LoadUpdater(Context(), *m.client, m.trust());
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(got->Version, "9.9.9");
    } else {
      ASSERT_THAT(got, FailsWith(Kind::Verify));
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace zorvent::manifest
