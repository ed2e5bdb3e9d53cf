/*
 * Checks the key set rules on documents held in memory, with no server or store. Sets are built
 * from fresh signers, encoded or written out by hand, and passed to the parser, the signature
 * counting, the threshold check for a role and the step from one version to the next. Most tests
 * are tables in which a row changes one thing and names the error expected. The pointer in a
 * manifest is read by looser rules than a key set.
 */
#include "manifest/keyset.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/keysets.h"
#include "support/matchers.h"
#include "support/signer.h"

namespace zorvent::manifest {
namespace {

using testing::RoleOf;
using testing::SignedBy;
using testing::Signer;
using ::zorvent::testing::FailsWith;

std::string b64(const Signer& s) {
  return base64::Encode(s.PublicKey());
}

TEST(ParseKeySet, ReadsBackWhatIsWritten) {
  Signer root, rel, off;
  KeySet s;
  s.version = 7;
  s.root = RoleOf({&root, &off}, 2);
  s.release = RoleOf({&rel});
  s.updater = RoleOf({&rel, &off}, 2);
  auto got = ParseKeySet(EncodeKeySet(s));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, s);
  // A new key that holds no role, because a set that revokes one of its own root keys is refused.
  // The first pass had no revoked keys, so both forms are read back.
  s.revoked = {Signer().PublicKey()};
  got = ParseKeySet(EncodeKeySet(s));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, s);
}

TEST(ParseKeySet, RefusesAnythingButTheExactForm) {
  Signer a, b;
  const std::string k = "\"" + b64(a) + "\"", k2 = "\"" + b64(b) + "\"";
  const std::string role = "{\"keys\":[" + k + "],\"threshold\":1}";
  // The version and root are pasted in as raw JSON, which lets a row pass a wrong type such as a
  // quoted \"2\". The extra text follows the last member and needs its own leading comma.
  auto doc = [&](const std::string& version, const std::string& root, const std::string& extra) {
    return "{\"version\":" + version + ",\"root\":" + root + ",\"release\":" + role +
           ",\"updater\":" + role + extra + "}";
  };
  // The unchanged form must parse; otherwise the rows below could fail for a reason they all
  // share.
  ASSERT_TRUE(ParseKeySet(doc("2", role, "")).ok());
  // Member names are matched exactly and may appear once. Numbers must be written whole, so 2.0 is
  // refused though equal to 2, and 99999999999 is out of range though it fits in 64 bits. A
  // threshold lies between 1 and the number of keys: 2 with one key fails. Text after the closing
  // brace is refused too, even a second object.
  struct Case {
    std::string document, says;
  } cases[] = {
      {"", "keys.json 을 읽지 못함"},
      {"[]", "is not an object"},
      {doc("2", role, ",\"expires\":\"x\""), "unknown member \"expires\""},
      {doc("2", role, ",\"version\":3"), "names \"version\" twice"},
      {"{\"Version\":2,\"root\":" + role + ",\"release\":" + role + ",\"updater\":" + role + "}",
       "unknown member \"Version\""},
      {"{\"version\":2,\"root\":" + role + ",\"release\":" + role + "}", "lacks \"updater\""},
      {doc("0", role, ""), "version 0 is out of range"},
      {doc("-1", role, ""), "out of range"},
      {doc("2.0", role, ""), "not a whole number"},
      {doc("\"2\"", role, ""), "not a whole number"},
      {doc("99999999999", role, ""), "out of range"},
      {doc("2", "{\"keys\":[" + k + "],\"threshold\":0}", ""), "out of range"},
      {doc("2", "{\"keys\":[" + k + "],\"threshold\":2}", ""), "exceeds its 1 keys"},
      {doc("2", "{\"keys\":[],\"threshold\":1}", ""), "root.keys is empty"},
      {doc("2", "{\"keys\":[" + k + "," + k + "],\"threshold\":1}", ""), "twice"},
      {doc("2", "{\"keys\":[\"AAAA\"],\"threshold\":1}", ""), "not an Ed25519 public key"},
      {doc("2", "{\"keys\":[1],\"threshold\":1}", ""), "not a text"},
      {doc("2", "{\"keys\":[" + k + "]}", ""), "lacks \"threshold\""},
      {doc("2", "{\"keys\":[" + k + "],\"threshold\":1,\"x\":1}", ""), "unknown member"},
      {doc("2", role, ",\"revoked\":[" + k + "]"), "is revoked and still among the root keys"},
      {doc("2", role, "") + " {}", "keys.json 을 읽지 못함"},
      {doc("2", role, ",\"revoked\":[" + k2 + "]") + "x", "keys.json 을 읽지 못함"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    auto got = ParseKeySet(c.document);
    ASSERT_THAT(got, FailsWith(Kind::Verify));
    EXPECT_NE(got.error().text().find(c.says), std::string::npos) << got.error().text();
  }
  EXPECT_THAT(ParseKeySet(std::string(kMaxKeySet + 1, ' ')), FailsWith(Kind::Verify));
}

TEST(Signers, OneSignatureOfOldAndOneALine) {
  Signer a, b, z;
  const std::string doc = "document";
  // The result follows the order of this list, not of the signature file: signatures by b and then
  // a come back as a, b.
  const std::vector<std::string> all{a.PublicKey(), b.PublicKey(), z.PublicKey()};
  const std::string one = a.SignBase64(doc);
  // A well-formed signature that matches no listed key over this document is passed over, so a's
  // signature of other text leaves only z. A line break inside a single signature is allowed.
  struct Case {
    std::string file;
    std::vector<std::string> signers;
  } cases[] = {
      {one, {a.PublicKey()}},
      {"  " + one + "\n", {a.PublicKey()}},
      {one.substr(0, 40) + "\r\n" + one.substr(40), {a.PublicKey()}},  // wrapped, as before
      {SignedBy(doc, {&b, &a}), {a.PublicKey(), b.PublicKey()}},
      {SignedBy(doc, {&a, &a}), {a.PublicKey()}},  // one key counts once
      {SignedBy("other", {&a}) + SignedBy(doc, {&z}), {z.PublicKey()}},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    auto got = Signers(doc, c.file, all);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, c.signers);
  }
  std::string many;
  // The bound is inclusive, so this makes kMaxKeys + 1 lines, one too many, though each is a valid
  // signature.
  for (std::size_t i = 0; i <= kMaxKeys; ++i) many += one + "\n";
  // A malformed line fails the whole file: the good first signature does not save the one followed
  // by a short second line. Blank lines alone count as no signature and are refused as well.
  for (const std::string& bad : {std::string(), std::string("\n\n"), one + "\nAAAA\n", many}) {
    auto got = Signers(doc, bad, all);
    ASSERT_THAT(got, FailsWith(Kind::Verify));
    EXPECT_EQ(got.error().text(), "verify: 서명 형식이 틀림");
  }
}

TEST(CheckSigned, ThresholdsAndKeysOutOfService) {
  Signer built1, built2, rel, off, leaked;
  const std::vector<std::string> builtIn{built1.PublicKey(), built2.PublicKey()};
  // Under the implied set either built-in key alone may sign for both roles, as the first two rows
  // show.
  const KeySet v1 = ImpliedSet(builtIn);
  KeySet v2;
  v2.version = 2;
  v2.root = RoleOf({&off});
  v2.release = RoleOf({&rel});
  v2.updater = RoleOf({&rel, &off}, 2);
  // Neither built-in key is listed here, yet the row signed by built1 expects the revoked error: a
  // built-in key that the newer set does not use counts as out of service. That is why CheckSigned
  // also takes the built-in keys.
  v2.revoked = {leaked.PublicKey()};
  const std::string doc = "{}";
  // A key of the set outside the asked role, such as off for Release, does not count, but does no
  // harm beside a valid signer. The same key twice counts as 1 of 2. A revoked signer is refused
  // by name before any shortage is reported.
  struct Case {
    const KeySet* set;
    Role role;
    std::string sigs;
    std::string error;  // empty: accepted
  } cases[] = {
      {&v1, Role::Release, built2.SignBase64(doc), ""},
      {&v1, Role::Updater, built1.SignBase64(doc), ""},
      {&v1, Role::Release, rel.SignBase64(doc), "verify: 서명이 맞지 않음"},
      {&v2, Role::Release, rel.SignBase64(doc), ""},
      {&v2, Role::Release, SignedBy(doc, {&off, &rel}), ""},
      {&v2, Role::Release, off.SignBase64(doc), "verify: 서명이 맞지 않음"},
      {&v2, Role::Release, leaked.SignBase64(doc),
       "verify: latest.json 에 폐기된 키 " + base64::Encode(leaked.PublicKey()) +
           " 의 서명(키 묶음 판 2)"},
      {&v2, Role::Release, built1.SignBase64(doc),
       "verify: latest.json 에 폐기된 키 " + base64::Encode(built1.PublicKey()) +
           " 의 서명(키 묶음 판 2)"},
      {&v2, Role::Updater, SignedBy(doc, {&rel, &off}), ""},
      {&v2, Role::Updater, rel.SignBase64(doc),
       "verify: latest.json 의 서명이 모자람: 1개, 키 묶음 판 2 은 2개를 요구"},
      {&v2, Role::Updater, SignedBy(doc, {&rel, &rel}),
       "verify: latest.json 의 서명이 모자람: 1개, 키 묶음 판 2 은 2개를 요구"},
      {&v2, Role::Updater, SignedBy(doc, {&rel, &leaked}),
       "verify: latest.json 에 폐기된 키 " + base64::Encode(leaked.PublicKey()) +
           " 의 서명(키 묶음 판 2)"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    // The name serves the error text; the role argument chooses the threshold, so the Updater rows
    // also report latest.json.
    auto got = CheckSigned("latest.json", *c.set, c.role, doc, c.sigs, builtIn);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().text();
    } else {
      ASSERT_THAT(got, FailsWith(Kind::Verify));
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(Follow, EachVersionSignedByTheRootBeforeAndItsOwn) {
  Signer r1, r2, r3, rel;
  KeySet held;
  held.version = 3;
  // The old root needs two signatures and the new one below only one, so the error text shows
  // which of the two thresholds was missed.
  held.root = RoleOf({&r1, &r2}, 2);
  held.release = held.updater = RoleOf({&rel});
  // Copies the held set and changes only the version and root, so nothing else can explain a
  // refusal.
  auto next = [&](std::int64_t version, KeyRole root) {
    KeySet s = held;
    s.version = version;
    s.root = std::move(root);
    return EncodeKeySet(s);
  };
  const std::string four = next(4, RoleOf({&r3}));
  // With r1 and r3 the old root has 1 of 2; with r1 and r2 the new root has 0 of 1. The rows for
  // versions 5, 3 and 2 carry all three signatures, so only the number is wrong: the next version
  // must be exactly 4.
  struct Case {
    std::string document, sigs, error;
  } cases[] = {
      {four, SignedBy(four, {&r1, &r2, &r3}), ""},
      {four, SignedBy(four, {&r1, &r3}),
       "verify: keys.json 판 4 에 앞 판 루트 키의 서명이 모자람: 1개, 2개 필요"},
      {four, SignedBy(four, {&r1, &r2}),
       "verify: keys.json 판 4 에 새 판 루트 키의 서명이 모자람: 0개, 1개 필요"},
      {next(5, RoleOf({&r3})), SignedBy(next(5, RoleOf({&r3})), {&r1, &r2, &r3}),
       "verify: keys.json 판 4 을 기다렸는데 판 5 이 왔음"},
      {next(3, RoleOf({&r3})), SignedBy(next(3, RoleOf({&r3})), {&r1, &r2, &r3}),
       "verify: keys.json 판 3 은 가진 판 3 보다 새롭지 않음"},
      {next(2, RoleOf({&r3})), SignedBy(next(2, RoleOf({&r3})), {&r1, &r2, &r3}),
       "verify: keys.json 판 2 은 가진 판 3 보다 새롭지 않음"},
      {four, "", "verify: 서명 형식이 틀림"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    auto got = Follow(held, c.document, c.sigs);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(got->version, 4);
      // The returned set carries the new root, which is the one that must sign the step after
      // this.
      EXPECT_EQ(got->root, RoleOf({&r3}));
    } else {
      ASSERT_THAT(got, FailsWith(Kind::Verify));
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(PointerOf, LenientLikeTheManifest) {
  // A missing or null member, or a document that is no object, means no pointer and no error. A
  // keys member of the wrong shape is an error, so a damaged pointer is not taken for an absent
  // one. Names match in any letter case, unlike in ParseKeySet, and the digest is returned without
  // a check of its length.
  struct Case {
    std::string document;
    std::optional<KeyPointer> pointer;
    bool ok;
  } cases[] = {
      {"{}", std::nullopt, true},
      {"{\"keys\":null}", std::nullopt, true},
      {"{\"KEYS\":{\"Version\":3,\"sha256\":\"ab\"}}", KeyPointer{3, "ab"}, true},
      {"{\"keys\":{\"version\":\"3\"}}", std::nullopt, false},
      {"{\"keys\":[]}", std::nullopt, false},
      {"[1]", std::nullopt, true},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    auto got = PointerOf(c.document);
    ASSERT_EQ(got.ok(), c.ok);
    // A failed result holds no pointer to compare, so the value is read only where success is
    // expected.
    if (c.ok) {
      EXPECT_EQ(*got, c.pointer);
    }
  }
}

}  // namespace
}  // namespace zorvent::manifest
