/*
 * Runs manifest fetching, signature checks, decoding and release policy against a local HTTPS
 * server, with no outside network needed. Most loading tests go through one fixture: it signs a
 * document, serves it beside its ".sig", and hands the loader a client bound to that server and
 * the public keys to accept. The later tests call the decoding, expiry, rollout and address
 * functions directly, with fixed times and literal JSON. Failures are compared by kind and usually
 * by exact Korean text, so rewording a message in the library breaks these tests.
 */
#include "manifest/manifest.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/base64.h"
#include "base/json.h"
#include "consts/consts.h"
#include "support/https_server.h"
#include "support/matchers.h"
#include "support/signer.h"

namespace zorvent::manifest {
namespace {

using ::zorvent::testing::FailsWith;

using testing::HttpsServer;
using testing::Signer;
using testing::Trusting;

const std::string kApex = "zorvent.app";
const std::string kLatest = "/downloads/latest.json";
const std::string kLatestURL = "https://zorvent.app/downloads/latest.json";
// Has the length of a SHA-256 in hex, which is what the field check looks at. No file is
// downloaded here, so it need not match any content.
const std::string kDigest(64, 'a');

// The extra text goes in just before the closing brace, so it must start with its own comma. It
// can also repeat a member already present, which one test uses to override minVersion.
std::string latestJSON(const std::string& extra = "") {
  return R"({"version":"2.3.0","minVersion":"2.0","file":"/downloads/z-2.3.0.zip","sha256":")" +
         kDigest + R"(","size":1234,"releasedAt":"2025-03-01","notes":["one"])" + extra + "}";
}

// A release server that publishes one document with its signature.
struct Release {
  // Members are initialised in declaration order: the keys read both signers and the client reads
  // the server's options, so server and signers must stay above them. Destruction runs the other
  // way, and the client goes before the server it talks to.
  HttpsServer server;
  Signer first, second;
  std::vector<std::string> keys{first.PublicKey(), second.PublicKey()};
  std::unique_ptr<Client> client = NewClient(server.Options());

  void publish(const std::string& path, const std::string& doc, const std::string& sig) {
    server.Serve(kApex, path, doc);
    // The loaders look for the signature at the document's own path with ".sig" added, so both
    // have to be served under the same host.
    server.Serve(kApex, path + ".sig", sig);
  }
  void publish(const std::string& path, const std::string& doc) {
    // Signs with the first key. A test that needs the second key or a bad signature passes its own
    // to the three-argument form.
    publish(path, doc, first.SignBase64(doc));
  }
  void status(const std::string& path, int code) {
    // The code is captured by value because the handler runs later, after this call has returned.
    // Calling again for the same path replaces the answer, which lets loops step through codes on
    // one server.
    server.On(kApex, path, [code](const httplib::Request&, httplib::Response& res) {
      res.status = code;
      res.set_content("no", "text/plain");
    });
  }
};

TEST(Get, SizeLimitAndHeaders) {
  Release r;
  // The limit is inclusive: a body of exactly kMaxManifest bytes is returned whole, and one byte
  // more is an error, not a truncated result.
  r.server.Serve(kApex, "/exact", std::string(kMaxManifest, 'x'));
  r.server.Serve(kApex, "/over", std::string(kMaxManifest + 1, 'x'));
  auto exact = Get(Context(), *r.client, "https://zorvent.app/exact", kMaxManifest);
  ASSERT_TRUE(exact.ok()) << exact.error().text();
  EXPECT_EQ(exact->size(), std::size_t(kMaxManifest));
  auto over = Get(Context(), *r.client, "https://zorvent.app/over", kMaxManifest);
  ASSERT_THAT(over, FailsWith(Kind::Verify));
  EXPECT_EQ(over.error().text(), "verify: 응답이 너무 큼");
  // The first recorded request is the one for "/exact". The headers are the same for any address,
  // so checking one request is enough.
  auto seen = r.server.Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].headers["user-agent"], "ZorventUpdater/" + std::string(consts::Version()));
  EXPECT_EQ(seen[0].headers["cache-control"], "no-cache");
}

TEST(Get, StatusCodes) {
  // Kind tells callers whether the failure may pass: 429 and the 5xx codes count as network
  // trouble, while the other codes are a wrong answer. 201 and 204 fall in the second group, so
  // being a 2xx is not enough for success.
  struct Case {
    int status;
    Kind kind;
  } cases[] = {{429, Kind::Network}, {500, Kind::Network}, {503, Kind::Network},
               {599, Kind::Network}, {404, Kind::Verify},  {403, Kind::Verify},
               {204, Kind::Verify},  {201, Kind::Verify}};
  Release r;
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    r.status("/s", c.status);
    auto got = Get(Context(), *r.client, "https://zorvent.app/s", 100);
    ASSERT_THAT(got, FailsWith(c.kind)) << c.status;
    EXPECT_EQ(got.error().text(), std::string(KindText(c.kind)) + ": https://zorvent.app/s → " +
                                      std::to_string(c.status));
  }
}

TEST(Get, RefusedAddressSendsNothing) {
  Release r;
  // One address fails on its host, one on its scheme though the host is allowed, and one does not
  // parse. All three get the same text with the full address quoted.
  for (std::string url : {"https://evil.example/x", "http://zorvent.app/x", "not a url"}) {
    auto got = Get(Context(), *r.client, url, 100);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "verify: 허용 안 된 주소 " + url);
  }
  // The refusal has to come before any connection, not after a failed one, so the server must have
  // recorded nothing.
  EXPECT_TRUE(r.server.Seen().empty());
}

TEST(Verify, Signatures) {
  Signer a, b, rogue;
  const std::string doc = "{\"version\":\"1\"}";
  const std::vector<std::string> keys{a.PublicKey(), b.PublicKey()};
  // Line breaks inside the base64 and whitespace around it are tolerated, but a space at position
  // 40 is a format error. A decoded length of 63 or 65 bytes is one as well, on either side of the
  // 64 a signature has. A well-formed signature by an unlisted key, or over a document with one
  // extra space, is reported as a mismatch instead.
  struct Case {
    std::string sig;
    const char* want;  // nullptr: verifies
  } cases[] = {
      {a.SignBase64(doc), nullptr},
      {b.SignBase64(doc), nullptr},  // only the second key accepts it
      {b.SignBase64(doc) + "\n", nullptr},
      {"  \r\n" + b.SignBase64(doc) + " \n\n", nullptr},
      {b.SignBase64(doc).insert(40, "\r\n"), nullptr},
      {rogue.SignBase64(doc), "verify: 서명이 맞지 않음"},
      {a.SignBase64(doc + " "), "verify: 서명이 맞지 않음"},
      {b.SignBase64(doc).insert(40, " "), "verify: 서명 형식이 틀림"},
      {base64::Encode(std::string(63, 'x')), "verify: 서명 형식이 틀림"},
      {base64::Encode(std::string(65, 'x')), "verify: 서명 형식이 틀림"},
      {"", "verify: 서명 형식이 틀림"},
      {"!!!!", "verify: 서명 형식이 틀림"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    auto r = Verify(doc, c.sig, keys);
    if (c.want == nullptr) {
      EXPECT_TRUE(r.ok()) << c.sig << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.ok()) << c.sig;
      EXPECT_EQ(r.error().text(), c.want) << c.sig;
      EXPECT_TRUE(r.error().is(Kind::Verify));
    }
  }
  // Keys of the wrong size are passed over.
  EXPECT_TRUE(Verify(doc, b.SignBase64(doc), {"short", b.PublicKey()}).ok());
}

TEST(LoadExt, SignedManifest) {
  Release r;
  // Covers three allowances at once: the signature comes from the second trusted key, ends in a
  // newline, and covers a document with a member the record does not know.
  r.publish(kLatest, latestJSON(R"(,"channel":"beta")"),
            r.second.SignBase64(latestJSON(R"(,"channel":"beta")")) + "\n");
  auto got = LoadExt(Context(), *r.client, Trusting(r.keys));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->Version, "2.3.0");
  EXPECT_EQ(got->MinVersion, "2.0");
  EXPECT_EQ(got->File, "/downloads/z-2.3.0.zip");
  EXPECT_EQ(got->Sha256, kDigest);
  EXPECT_EQ(got->Size, 1234);
  EXPECT_EQ(got->Notes, std::vector<std::string>{"one"});
}

TEST(LoadExt, SignatureFileFailures) {
  Release r;
  const std::string doc = latestJSON();
  r.server.Serve(kApex, kLatest, doc);
  // Only 404 and 410 mark the signature as missing. 403 and an oversized body give the same text
  // without that cause, so callers must test the cause and not the message. Busy codes keep the
  // network kind, and a readable signature of another document is a mismatch.
  struct Case {
    int status;
    std::string body;
    Kind kind;
    const char* text;      // nullptr: only the kind is checked
    bool missing = false;  // told apart as a signature file the server lacks
  } cases[] = {
      {404, "", Kind::Verify, "verify: 서명 파일을 받지 못함", true},
      {410, "", Kind::Verify, "verify: 서명 파일을 받지 못함", true},
      {403, "", Kind::Verify, "verify: 서명 파일을 받지 못함"},
      {200, std::string(kMaxSignature + 1, 'A'), Kind::Verify, "verify: 서명 파일을 받지 못함"},
      {503, "", Kind::Network, nullptr},
      {429, "", Kind::Network, nullptr},
      {200, r.first.SignBase64("another document"), Kind::Verify, "verify: 서명이 맞지 않음"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    // The row is copied into the handler, because the handler stays registered after this
    // iteration ends.
    r.server.On(kApex, kLatest + ".sig", [c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
    auto got = LoadExt(Context(), *r.client, Trusting(r.keys));
    ASSERT_THAT(got, FailsWith(c.kind)) << c.status;
    if (c.text != nullptr) {
      EXPECT_EQ(got.error().text(), c.text);
    }
    EXPECT_EQ(HasCause(got.error(), Cause::SignatureMissing), c.missing);
    EXPECT_FALSE(got.error().isNotExist()) << "the document itself is there";
  }
}

// A host replacing the document and its signature one after the other
// serves a mismatched pair for a moment: both are fetched once more.
TEST(LoadExt, AMismatchedPairIsFetchedOnceMore) {
  Release r;
  // The extra member makes minVersion appear twice, first "2.0" and then "2.1". The later one wins
  // when decoded, which is how the test recognises the new document.
  const std::string before = latestJSON(), after = latestJSON(R"(,"minVersion":"2.1")");
  r.server.Serve(kApex, kLatest, after);
  std::vector<std::chrono::milliseconds> paused;
  auto client = NewClient(r.server.Options());
  // The pause between the two pairs goes through this hook, so it is recorded here and costs no
  // real time.
  Trust trust{.keys = r.keys,
              .sleep = [&paused](std::chrono::milliseconds d) { paused.push_back(d); }};
  struct Case {
    const char* name;
    bool settles;  // the second pair matches
  } cases[] = {{"the pair settles", true}, {"the pair stays mismatched", false}};
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    paused.clear();
    int asked = 0;
    // The counter and both documents are captured by reference and must outlive every request of
    // this row. The next row installs its own handler before it sends anything.
    r.server.On(kApex, kLatest + ".sig", [&, c](const httplib::Request&, httplib::Response& res) {
      // With a settling pair, the first request sees asked at 0 and gets the old signature, and
      // the second sees 1 and gets the new one. In the other row the condition stops at settles,
      // so the signature stays old.
      const bool fresh = c.settles && asked++ > 0;
      res.set_content(r.first.SignBase64(fresh ? after : before), "text/plain");
    });
    // The server's record keeps growing across rows, so each row counts from where the previous
    // one ended.
    const std::size_t seenBefore = r.server.Seen().size();
    auto got = LoadExt(Context(), *client, trust);
    const auto seen = r.server.Seen();
    // Four requests are document, signature, document, signature. Fetching only the signature
    // again would give three, and a third attempt would give six.
    ASSERT_EQ(seen.size() - seenBefore, 4u) << "one extra pair of requests";
    for (std::size_t i = seenBefore; i < seen.size(); ++i) {
      // The second pair must also bypass caches, or a cached copy of the stale half could keep the
      // mismatch alive.
      EXPECT_EQ(seen[i].headers.at("cache-control"), "no-cache");
    }
    // Exactly one pause of two seconds is expected in both rows, so there is none after the second
    // pair fails.
    EXPECT_EQ(paused, std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)});
    if (c.settles) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(got->MinVersion, "2.1");
    } else {
      ASSERT_THAT(got, FailsWith(Kind::Verify));
      EXPECT_EQ(got.error().text(), "verify: 서명이 맞지 않음");
    }
  }
}

TEST(LoadExt, DocumentStatusDecidesBeforeTheSignature) {
  // With no signature on the server, a loader that asked for it first would report a missing
  // signature file instead of the document's own status.
  Release r;  // no signature published at all
  for (int code : {429, 500, 502}) {
    r.status(kLatest, code);
    auto got = LoadExt(Context(), *r.client, Trusting(r.keys));
    ASSERT_THAT(got, FailsWith(Kind::Network)) << code;
  }
  for (int code : {404, 403, 204}) {
    r.status(kLatest, code);
    auto got = LoadExt(Context(), *r.client, Trusting(r.keys));
    ASSERT_THAT(got, FailsWith(Kind::Verify)) << code;
    EXPECT_EQ(got.error().text(), "verify: " + kLatestURL + " → " + std::to_string(code));
  }
  // Checks paths and not a count, so it holds however many times a busy answer is asked for again.
  for (const auto& seen : r.server.Seen()) EXPECT_EQ(seen.path, kLatest);
}

TEST(LoadExt, FieldChecksAndDecoding) {
  const std::string d = kDigest;
  // Separates two failures. A value of the wrong type or broken JSON is unreadable, while a
  // document that decodes but lacks a required field, or has a digest of 63 or 65 characters, gets
  // the empty-field text. A null member or a null document leaves fields empty and lands in the
  // second group. Names match in any letter case, and text after the closing brace is ignored.
  struct Case {
    std::string doc;
    const char* want;  // nullptr: loads
  } cases[] = {
      {latestJSON(), nullptr},
      {R"({"Version":"1","FILE":"a.zip","SHA256":")" + d + R"("})", nullptr},
      {R"({"version":"1","file":"a.zip","sha256":")" + d + R"(","channel":"x"})", nullptr},
      {R"({"version":"1","file":"a.zip","sha256":")" + d + R"("} trailing junk)", nullptr},
      {R"({"version":"1","file":"a.zip","sha256":")" + d.substr(1) + R"("})",
       "verify: latest.json 칸이 비었음"},
      {R"({"version":"1","file":"a.zip","sha256":")" + d + "a" + R"("})",
       "verify: latest.json 칸이 비었음"},
      {R"({"version":null,"file":"a.zip","sha256":")" + d + R"("})",
       "verify: latest.json 칸이 비었음"},
      {R"({"version":"1","sha256":")" + d + R"("})", "verify: latest.json 칸이 비었음"},
      {"null", "verify: latest.json 칸이 비었음"},
      {R"({"version":"1","file":"a.zip","sha256":")" + d + R"(","size":"12"})", "unreadable"},
      {R"({"version":"1","file":"a.zip","sha256":")" + d + R"(","notes":"x"})", "unreadable"},
      {R"({"version":1})", "unreadable"},
      {"[]", "unreadable"},
      {"", "unreadable"},
      {"{", "unreadable"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    Release r;
    // Every row is correctly signed, even the empty document, so a failure can only come from
    // decoding or the field checks.
    r.publish(kLatest, c.doc);
    auto got = LoadExt(Context(), *r.client, Trusting(r.keys));
    if (c.want == nullptr) {
      EXPECT_TRUE(got.ok()) << c.doc << ": " << got.error().text();
      continue;
    }
    ASSERT_THAT(got, FailsWith(Kind::Verify)) << c.doc;
    if (std::string(c.want) == "unreadable") {
      // Only the prefix is compared, since what follows is the decoder's own detail and differs
      // from row to row.
      EXPECT_EQ(got.error().text().rfind("verify: 버전 정보를 읽지 못함: ", 0), 0u)
          << got.error().text();
    } else {
      EXPECT_EQ(got.error().text(), c.want) << c.doc;
    }
  }
}

TEST(LoadUpdater, FilesTable) {
  Release r;
  const std::string doc = R"({"version":"1.2.0","files":{
      "linux-amd64":{"url":"https://dl.zorvent.app/u.tar.gz","sha256":"ab","size":10},
      "darwin-universal":{"URL":"/d.zip","Size":-1},
      "windows-amd64":null}})";
  r.publish("/downloads/updater.json", doc);
  auto got = LoadUpdater(Context(), *r.client, Trusting(r.keys));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->Version, "1.2.0");
  // The null entry still counts as a file, with its fields left at their defaults. The size is
  // checked before the lookups below because operator[] would add a missing key.
  ASSERT_EQ(got->Files.size(), 3u);
  EXPECT_EQ(got->Files["linux-amd64"].URL, "https://dl.zorvent.app/u.tar.gz");
  EXPECT_EQ(got->Files["linux-amd64"].Size, 10);
  EXPECT_EQ(got->Files["darwin-universal"].URL, "/d.zip");
  // A negative size and a short digest pass through loading here, so whoever uses an entry cannot
  // assume they were range-checked.
  EXPECT_EQ(got->Files["darwin-universal"].Size, -1);

  // Decode takes the text directly, without server or signature. One malformed entry inside the
  // table refuses the whole document.
  UpdaterRelease bad;
  EXPECT_THAT(Decode(R"({"files":{"linux-amd64":{"size":"10"}}})", bad), FailsWith(Kind::Verify));
  EXPECT_THAT(Decode(R"({"files":[]})", bad), FailsWith(Kind::Verify));
}

// The release policy members: read when valid, and a document with a bad one
// is unreadable, as one with a member of the wrong type is.
TEST(Decode, ExpiryAndRollout) {
  ExtRelease r;
  // There is no file or digest here and decoding still succeeds: required fields are checked by
  // LoadExt, not by Decode.
  ASSERT_TRUE(Decode(R"({"version":"2.0","expires":"2026-01-01T00:00:00Z",
                         "rollout":{"percent":10,"start":"2025-12-01T00:00:00+09:00","days":3}})",
                     r)
                  .ok());
  EXPECT_EQ(r.Expires, "2026-01-01T00:00:00Z");
  ASSERT_TRUE(r.Rollout.has_value());
  EXPECT_EQ(r.Rollout->Percent, 10);
  // The start is kept as written, offset included, and not converted to UTC.
  EXPECT_EQ(r.Rollout->Start, "2025-12-01T00:00:00+09:00");
  EXPECT_EQ(r.Rollout->Days, 3);

  // Expiry needs a full timestamp, so a bare date is refused. Percent must lie within 0 to 100,
  // start is required once a rollout is given, and days may be left out but not be negative.
  const char* unreadable[] = {
      R"({"expires":"next week"})",
      R"({"expires":"2026-01-01"})",
      R"({"expires":7})",
      R"({"rollout":{"percent":101,"start":"2025-12-01T00:00:00Z"}})",
      R"({"rollout":{"percent":-1,"start":"2025-12-01T00:00:00Z"}})",
      R"({"rollout":{"percent":50}})",
      R"({"rollout":{"percent":50,"start":"2025-12-01T00:00:00Z","days":-2}})",
      R"({"rollout":50})",
  };
  for (const char* doc : unreadable) {
    SCOPED_TRACE(doc);
    ExtRelease bad;
    auto got = Decode(doc, bad);
    ASSERT_THAT(got, FailsWith(Kind::Verify));
    EXPECT_EQ(got.error().text().rfind("verify: 버전 정보를 읽지 못함: ", 0), 0u);
  }
  // The updater's record applies the same expiry rule as the extension's, both for the valid and
  // the invalid form.
  UpdaterRelease u;
  EXPECT_TRUE(Decode(R"({"version":"1.2","expires":"2026-01-01T00:00:00Z"})", u).ok());
  EXPECT_EQ(u.Expires, "2026-01-01T00:00:00Z");
  EXPECT_THAT(Decode(R"({"expires":"soon"})", u), FailsWith(Kind::Verify));
}

// An updater from before these members reads a document that has them as if
// they were not there: its decoder named only the fields below.
TEST(Decode, BuildsWithoutPolicyIgnoreTheMembers) {
  // The rollout start "x" would make today's Decode refuse the document. It passes below because a
  // member that is not named is skipped without looking at its value.
  const std::string doc =
      R"({"version":"2.0","file":"https://dl.zorvent.app/z.zip","sha256":"ab","size":7,)"
      R"("expires":"2026-01-01T00:00:00Z","rollout":{"percent":10,"start":"x","days":3}})";
  ExtRelease old;
  // Each call ties a JSON name to a member of the record, which DecodeRecord then fills in, so the
  // record must outlive the field list.
  json::Fields f;
  f.text("version", old.Version)
      .text("minVersion", old.MinVersion)
      .text("file", old.File)
      .text("sha256", old.Sha256)
      .int64("size", old.Size)
      .text("releasedAt", old.ReleasedAt)
      .texts("notes", old.Notes);
  ASSERT_TRUE(json::DecodeRecord(doc, json::Trailing::Ignore, f).ok());
  EXPECT_EQ(old.Version, "2.0");
  EXPECT_EQ(old.File, "https://dl.zorvent.app/z.zip");
  EXPECT_EQ(old.Size, 7);
  EXPECT_TRUE(old.Expires.empty());
  EXPECT_FALSE(old.Rollout.has_value());
}

TEST(CheckExpiry, FiveMinutesOfSkew) {
  // This is 2025-06-15T15:06:40Z. The expiry times below are 240, 300 and 301 seconds earlier, and
  // only the last is past the allowance.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
  // An empty expiry means the document does not expire.
  EXPECT_TRUE(CheckExpiry("latest.json", "", now).ok());
  EXPECT_TRUE(CheckExpiry("latest.json", "2025-06-15T15:02:40Z", now).ok());  // 4 min ago
  EXPECT_TRUE(CheckExpiry("latest.json", "2025-06-15T15:01:40Z", now).ok());  // exactly 5
  auto old = CheckExpiry("latest.json", "2025-06-15T15:01:39Z", now);
  ASSERT_THAT(old, FailsWith(Kind::Verify));
  EXPECT_EQ(old.error().text(),
            "verify: latest.json 의 유효 기간이 지났음(expires 2025-06-15T15:01:39Z)");
}

TEST(RolloutPercent, RampsLinearlyFromStart) {
  const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
  // Start is the same instant as the time point above, once as text and once as a number. Changing
  // one without the other shifts every row.
  const RolloutPlan ramp{.Percent = 10, .Start = "2025-06-15T15:06:40Z", .Days = 3};
  const RolloutPlan flat{.Percent = 10, .Start = "2025-06-15T15:06:40Z", .Days = 0};
  using std::chrono::hours;
  // The share grows from Percent to 100 over Days: 36 of 72 hours gives 10 + 90 × 36/72 = 55.
  // Before the start it is already 10, past the end it stays at 100, and with zero days it does
  // not grow at all.
  struct Case {
    RolloutPlan plan;
    std::chrono::system_clock::time_point at;
    std::int64_t want;
  } cases[] = {
      {ramp, start - hours(1), 10},    {ramp, start, 10},
      {ramp, start + hours(36), 55},   {ramp, start + hours(72), 100},
      {ramp, start + hours(999), 100}, {flat, start + hours(999), 10},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(RolloutPercent(c.plan, c.at), c.want);
  }
}

TEST(ResolveURL, Table) {
  const std::string builtIn(consts::BaseURL()), staging = "https://zorvent.app/staging";
  // Scheme, host and port must all be acceptable, and the refusal names only the host with any
  // port, even when the scheme is at fault. Steps above the root stop at the root. The result is
  // checked too, so a foreign origin is refused even with a harmless relative reference.
  struct Case {
    std::string origin;
    const char* ref;
    const char* want;  // a URL, or the refusal text
  } cases[] = {
      {builtIn, "/downloads/a.zip", "https://zorvent.app/downloads/a.zip"},
      {builtIn, "a.zip", "https://zorvent.app/a.zip"},
      {builtIn, "downloads/../a.zip", "https://zorvent.app/a.zip"},
      {builtIn, "../../a.zip", "https://zorvent.app/a.zip"},
      {builtIn, "https://dl.zorvent.app/z/a.zip", "https://dl.zorvent.app/z/a.zip"},
      {builtIn, "https://evil.example/a.zip", "verify: 허용 안 된 주소 evil.example"},
      {builtIn, "//evil.example/a.zip", "verify: 허용 안 된 주소 evil.example"},
      {builtIn, "https://zorvent.app:8443/a.zip", "verify: 허용 안 된 주소 zorvent.app:8443"},
      {builtIn, "http://dl.zorvent.app/a.zip", "verify: 허용 안 된 주소 dl.zorvent.app"},
      // A relative reference is under the origin it is resolved against.
      {staging, "downloads/a.zip", "https://zorvent.app/staging/downloads/a.zip"},
      {staging, "/downloads/a.zip", "https://zorvent.app/downloads/a.zip"},
      {staging, "https://dl.zorvent.app/z/a.zip", "https://dl.zorvent.app/z/a.zip"},
      {"https://evil.example", "a.zip", "verify: 허용 안 된 주소 evil.example"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    auto got = ResolveURL(c.origin, c.ref);
    if (std::string(c.want).rfind("https://", 0) == 0) {
      ASSERT_TRUE(got.ok()) << c.ref << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.ref;
    } else {
      ASSERT_FALSE(got.ok()) << c.ref << " gave " << *got;
      EXPECT_EQ(got.error().text(), c.want) << c.ref;
      EXPECT_TRUE(got.error().is(Kind::Verify));
    }
  }
  // The resolver carries its origin with it, so callers pass only the reference and get the same
  // result as ResolveURL with that origin.
  auto resolver = ResolverAt(staging);
  ASSERT_TRUE(resolver("a.zip").ok());
  EXPECT_EQ(*resolver("a.zip"), "https://zorvent.app/staging/a.zip");
}

TEST(AssetKey, Table) {
  EXPECT_EQ(AssetKey("darwin", "arm64"), "darwin-universal");
  // Windows on arm64 is given the amd64 build, so no separate arm64 key is looked up there.
  EXPECT_EQ(AssetKey("windows", "arm64"), "windows-amd64");
  EXPECT_EQ(AssetKey("linux", "arm64"), "linux-arm64");
  // An unlisted system falls back to the linux key and keeps its architecture, while an unlisted
  // architecture such as 386 falls back to amd64. The result is a usable key in both cases, not an
  // error.
  EXPECT_EQ(AssetKey("freebsd", "arm64"), "linux-arm64");
  EXPECT_EQ(AssetKey("linux", "386"), "linux-amd64");
}

}  // namespace
}  // namespace zorvent::manifest
