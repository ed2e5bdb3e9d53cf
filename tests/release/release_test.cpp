/*
 * Runs the release tool's Main inside the test process, with a fixed clock and an environment of
 * the test's choosing, and checks its exit code, its two output streams and the files it leaves.
 * The documents it signs then go to the updater's own code (verify, decode, plan, apply, extract),
 * so the two sides are held to one format. The usual path is: a Maker makes a key, tool() builds a
 * site folder from test archives, and publish or check reads that site from disk or from a test
 * server. Since tool() falls back to the built-in keys, a test that publishes or checks a Maker's
 * release must first put that Maker's keys into the Env. Tests share only constants and helpers;
 * each works in temporary folders of its own.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "apply/apply.h"
#include "apply/extract.h"
#include "base/base64.h"
#include "base/platform/process.h"
#include "base/squeeze.h"
#include "base/text.h"
#include "consts/consts.h"
#include "manifest/listdelta.h"
#include "manifest/manifest.h"
#include "release/cli.h"
#include "release/keys.h"
#include "release/publish.h"
#include "release/reload.h"
#include "selfupdate/selfupdate.h"
#include "support/events.h"
#include "support/https_server.h"
#include "support/matchers.h"
#include "support/memory_host.h"
#include "support/paths.h"
#include "support/signer.h"
#include "support/targz.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "support/zip.h"
#include "ui/toolkit.h"

namespace zorvent::release {
namespace {

using testing::Exists;
using testing::File;
using testing::ManifestOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using testing::ZipEntry;
using ::zorvent::testing::FailsWith;

namespace fs = std::filesystem;

// The tool writes this address into the manifest as given. Its host must be one the build allows,
// and its last part is the name under which publish looks for the archive in the site. Tests that
// build other versions under this URL therefore still have to store their archive as
// zorvent-2.0.zip.
const std::string kArchiveURL = "https://dl.zorvent.app/downloads/zorvent-2.0.zip";

// Whether a text holds any Hangul syllable (U+AC00..U+D7A3: EA B0 80 .. ED 9E A3).
bool hasHangul(std::string_view s) {
  // A syllable takes three bytes, so the loop stops where fewer than three remain. Adding to i
  // rather than subtracting from the unsigned size keeps a text shorter than three bytes from
  // wrapping around; such a text gives false.
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]), c = static_cast<unsigned char>(s[i + 1]);
    // Lead bytes EB and EC lie wholly inside the syllable range, so only EA and ED need their
    // second byte looked at. For example EA B0 80, the first syllable, is a match, while the arrow
    // E2 86 92 is not. Continuation bytes run from 80 to BF and so are not mistaken for a lead
    // byte.
    if ((b == 0xEA && c >= 0xB0) || b == 0xEB || b == 0xEC || (b == 0xED && c <= 0x9E)) {
      return true;
    }
  }
  return false;
}

// An update pass as the built updater makes one: on the disk, at the
// system's time, from the built-in release server.
apply::Options builtInPass() {
  // Unlike tool(), which runs at a fixed moment, this pass uses the real time. A test that gives
  // it a document with an expiry would depend on the day it runs; those below pass documents made
  // without one.
  return {.Fragment = std::string(consts::IdentityFragment()),
          .UpdaterVersion = std::string(consts::Version()),
          .Files = &file::OS(),
          .Clock = [] { return std::chrono::system_clock::now(); },
          .ResolveFile = manifest::ResolverAt(std::string(consts::BaseURL()))};
}

// What one run leaves behind. The tests expect code 0 for success, 1 for a command line that
// cannot be used, 2 for content that fails a check, 4 for a file, key or platform name that cannot
// be used, and 6 when the server answers 503.
struct Ran {
  int code;
  std::string out, err;
};

// Runs the tool with an environment of our own and a fixed clock.
Ran tool(const std::vector<std::string>& argv, Env env = {}) {
  // An unset reader answers every name with an empty text, so the language or signing key set in
  // the developer's own shell cannot change a result. Env arrives by value, so these defaults do
  // not leak into the caller's copy, which several tests use again.
  if (!env.Getenv) env.Getenv = [](std::string_view) { return std::string(); };
  // Set without looking at what the caller gave, unlike the other members. The moment is
  // 2025-12-06T05:46:40Z, and the dates expected throughout the tests are worked out from it;
  // moving it means moving them all.
  env.Now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1765000000)); };
  if (!env.Sleep) env.Sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // An empty list stands for the built-in keys. Documents signed by a Maker verify under publish
  // or check only when the test has set Keys to m.keys().
  if (env.Keys.empty()) env.Keys = consts::Keys();
  std::ostringstream out, err;
  const int code = Main(argv, out, err, std::move(env));
  return {code, out.str(), err.str()};
}

// The version goes into both files. Two releases thus differ in both, and the text of
// background.js tells which release the content came from, even where the manifest has been given
// another version, as revert does.
std::vector<ZipEntry> extensionEntries(const std::string& version) {
  return {File("zorvent-extension/manifest.json", ManifestOf(version)),
          File("zorvent-extension/background.js", "// " + version)};
}

// A maker's folder: a fresh key and the public text the tool printed for it.
struct Maker {
  // Must stay declared before the key path: members are initialised in the order of declaration,
  // and the path is built from this folder.
  TempDir dir;
  std::string key = dir / "release.pem";
  std::string publicText;
  // A constructor cannot use the ASSERT macros, which return from the function on failure, so a
  // failed keygen is recorded with EXPECT and the test goes on. The output is trimmed because
  // keygen ends the key with a newline.
  Maker() {
    Ran r = tool({"keygen", "--out", key});
    EXPECT_EQ(r.code, 0) << r.err;
    publicText = std::string(text::TrimSpace(r.out));
  }
  // Env and the verifier take raw key bytes, while the command line takes the base64 text. This
  // turns the second into the first.
  std::vector<std::string> keys() const { return {*base64::Decode(publicText)}; }
};

// The key file must be private from the moment the tool returns, must survive a second keygen on
// the same path, and its text must not turn up in what the tool prints, on failures as well as on
// success.
TEST(Keygen, NewFileOnlyOwnerReadsAndNoPrivateTextShown) {
  Maker m;
  struct stat st {};
  ASSERT_EQ(::stat(m.key.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions. 0600 is read and
  // write for the owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string pem = ReadFile(m.key);
  EXPECT_NE(pem.find("BEGIN PRIVATE KEY"), std::string::npos);
  ASSERT_EQ(base64::Decode(m.publicText)->size(), 32u);

  // A second run on the same path must fail with 4 rather than replace the file: a lost private
  // key cannot be made again from the public one already handed out.
  Ran again = tool({"keygen", "--out", m.key});
  EXPECT_EQ(again.code, 4);
  EXPECT_NE(again.err.find("file exists"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFile(m.key), pem) << "the existing key is untouched";

  // No output of any verb carries the private key's text.
  Ran pub = tool({"pubkey", m.key});
  EXPECT_EQ(pub.out, m.publicText + "\n");
  // Skips the BEGIN line and takes the first 40 characters of the base64 below it. That is a piece
  // of the encoded key itself, so the search finds a leak even when the PEM header is not printed
  // with it.
  const std::string body = pem.substr(pem.find('\n') + 1, 40);
  // Covers three ways a key path is handled: refused because the file is there, read with success,
  // and missing. Both streams are searched each time, for the key's text and for the header word.
  for (const Ran& r : {again, pub, tool({"pubkey", m.dir / "missing.pem"})}) {
    EXPECT_EQ(r.out.find(body), std::string::npos);
    EXPECT_EQ(r.err.find(body), std::string::npos);
    EXPECT_EQ(r.out.find("PRIVATE"), std::string::npos);
    EXPECT_EQ(r.err.find("PRIVATE"), std::string::npos);
  }
}

// Signs a document, has both the updater's Verify and the tool's own verb accept it, then changes
// the document under the old signature and expects a refusal. The last part signs again with the
// key taken from the environment.
TEST(SignVerify, RoundTripWithTheUpdatersCheck) {
  Maker m;
  const std::string doc = m.dir / "latest.json";
  WriteFile(doc, R"({"version":"2.0"})");
  ASSERT_EQ(tool({"sign", "--key", m.key, doc}).code, 0);
  EXPECT_TRUE(manifest::Verify(ReadFile(doc), ReadFile(doc + ".sig"), m.keys()).ok());
  EXPECT_EQ(tool({"verify", "--pubkey", m.publicText, doc}).code, 0);

  // Only the document is rewritten; the .sig beside it still belongs to version 2.0. The failure
  // is therefore the signature check itself and not a missing file.
  WriteFile(doc, R"({"version":"2.1"})");
  Ran tampered = tool({"verify", "--pubkey", m.publicText, doc});
  EXPECT_EQ(tampered.code, 2);
  EXPECT_EQ(tampered.err, "zorvent-release verify: verify: the signature does not match\n");

  // The key from the environment, as CI passes it.
  const std::string pem = ReadFile(m.key);
  Env env;
  // Holds pem by reference, so pem has to outlive every run that uses this env. Other names get an
  // empty text, which keeps the language at its default.
  env.Getenv = [&pem](std::string_view name) { return name == kKeyVariable ? pem : std::string(); };
  // No --key is given, so the key can only come from the variable. The .sig on disk was still the
  // one for 2.0, so the Verify that follows also proves that sign replaced it.
  ASSERT_EQ(tool({"sign", doc}, env).code, 0);
  EXPECT_TRUE(manifest::Verify(ReadFile(doc), ReadFile(doc + ".sig"), m.keys()).ok());
}

// latest.json made by the tool is what the updater accepts: a real update
// from a release server that serves exactly the tool's output.
TEST(Extension, OutputUpdatesAFolderUnchanged) {
  Maker m;
  const std::string zip = m.dir / "ext.zip", out = m.dir / "out";
  testing::WriteZip(zip, extensionEntries("2.0"));
  // --notes may be repeated and the order is kept. The second note holds quotation marks, so
  // reading it back shows that the tool escapes it properly in the JSON.
  Ran r = tool({"extension", "--key", m.key, "--archive", zip, "--url", kArchiveURL, "--out", out,
                "--notes", "faster", "--notes", "\"quoted\" note"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string latest = ReadFile(out + "/latest.json");

  manifest::ExtRelease decoded;
  ASSERT_TRUE(manifest::Decode(latest, decoded).ok());
  EXPECT_EQ(decoded.Version, "2.0");
  EXPECT_EQ(decoded.Size, std::int64_t(fs::file_size(zip)));
  EXPECT_EQ(decoded.Sha256, testing::Sha256Hex(ReadFile(zip)));
  EXPECT_EQ(decoded.ReleasedAt, "2025-12-06T05:46:40.000Z");
  EXPECT_EQ(decoded.Notes, (std::vector<std::string>{"faster", "\"quoted\" note"}));

  // Serves the tool's files byte for byte at the paths where the updater looks. Signature and
  // digest cover exact bytes, so nothing may be reformatted on the way.
  testing::MemoryHost server;
  server.Serve("zorvent.app", "/downloads/latest.json", latest);
  server.Serve("zorvent.app", "/downloads/latest.json.sig", ReadFile(out + "/latest.json.sig"));
  server.Serve("dl.zorvent.app", "/downloads/zorvent-2.0.zip", ReadFile(zip));
  auto client = manifest::NewClient(server.Options());
  auto rel = manifest::LoadExt(Context(), *client, server.Trusting(m.keys()));
  ASSERT_TRUE(rel.ok()) << rel.error().text();
  const std::string target = m.dir / "ext";
  // The old folder holds only a manifest of version 1.0. The background.js read at the end can
  // therefore have come only from the downloaded release.
  testing::Plant(target, {{"manifest.json", ManifestOf("1.0")}});
  auto outcomes = apply::UpdateAll(Context(), *client, *rel,
                                   apply::Plan({target}, rel->Version, apply::Reinstall::No,
                                               consts::IdentityFragment(), file::OS()),
                                   m.dir / "data", builtInPass());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].Result, state::Verdict::Updated)
      << (outcomes[0].Err ? outcomes[0].Err->text() : "");
  EXPECT_EQ(ReadFile(target + "/background.js"), "// 2.0");

  // The same document under a key the updater does not know is refused.
  Maker stranger;
  // Same server and same bytes, only other keys. The failure has to be of the Verify kind, which
  // shows that the refusal comes from the signature and not from fetching or decoding.
  EXPECT_THAT(manifest::LoadExt(Context(), *client, server.Trusting(stranger.keys())),
              FailsWith(Kind::Verify));
}

// --files-url: every file once under files/, objects before the list before
// the signed manifest that names it, and the live check fetches them all.
TEST(Extension, FilesURLPublishesEveryFileOnce) {
  Maker m;
  const std::string zip = m.dir / "ext.zip", out = m.dir / "out";
  std::vector<ZipEntry> entries = extensionEntries("2.0");
  // Has the same bytes as background.js of version 2.0, so the archive holds four files but only
  // three different contents. This is what the count of three objects below rests on.
  entries.push_back(File("zorvent-extension/copy.js", "// 2.0"));  // the same content again
  entries.push_back(File("zorvent-extension/big.js", std::string(5000, 'b')));
  testing::WriteZip(zip, entries);
  const std::string filesURL = "https://dl.zorvent.app/downloads/files/";
  Ran r = tool({"extension", "--key", m.key, "--archive", zip, "--url", kArchiveURL, "--out", out,
                "--files-url", filesURL});
  ASSERT_EQ(r.code, 0) << r.err;
  manifest::ExtRelease rel;
  ASSERT_TRUE(manifest::Decode(ReadFile(out + "/latest.json"), rel).ok());
  ASSERT_TRUE(rel.FileList.has_value());
  // The prefix given here ends in a slash, so cutting off its length leaves the bare file name.
  // The next test gives the prefix without the slash; the tool has to accept both.
  const std::string listName = rel.FileList->URL.substr(filesURL.size());
  ASSERT_TRUE(listName.starts_with("list-")) << rel.FileList->URL;
  const std::string stored = ReadFile(out + "/files/" + listName);
  EXPECT_EQ(rel.FileList->Sha256, testing::Sha256Hex(stored));
  EXPECT_EQ(rel.FileList->Size, std::int64_t(stored.size()));

  // Every object is named by the digest of its bytes; three contents, three
  // objects; nothing is written before what depends on it.
  std::set<std::string> objects;
  const auto listTime = fs::last_write_time(out + "/files/" + listName);
  for (const auto& e : fs::directory_iterator(out + "/files")) {
    const std::string name = e.path().filename().string();
    // The list sits in the same folder as the objects but carries the prefix list- before its
    // digest, so it is left out of the check that a name is exactly the digest of its bytes.
    if (name == listName) continue;
    objects.insert(name);
    EXPECT_EQ(testing::Sha256Hex(ReadFile(e.path().string())), name);
    // File times show the order of writing. The comparison allows equal times because files
    // written in quick succession can get the same timestamp.
    EXPECT_LE(fs::last_write_time(e.path()), listTime);
  }
  EXPECT_EQ(objects.size(), 3u);
  EXPECT_LE(listTime, fs::last_write_time(out + "/latest.json"));
  EXPECT_LE(fs::last_write_time(out + "/latest.json"),
            fs::last_write_time(out + "/latest.json.sig"));

  // The live check fetches the list and every object, and names a bad one.
  testing::MemoryHost server;
  server.Serve("zorvent.app", "/downloads/latest.json", ReadFile(out + "/latest.json"));
  server.Serve("zorvent.app", "/downloads/latest.json.sig", ReadFile(out + "/latest.json.sig"));
  server.Serve("dl.zorvent.app", "/downloads/zorvent-2.0.zip", ReadFile(zip));
  for (const auto& e : fs::directory_iterator(out + "/files")) {
    server.Serve("dl.zorvent.app", "/downloads/files/" + e.path().filename().string(),
                 ReadFile(e.path().string()));
  }
  Env env;
  env.NewClient = [&server] { return manifest::NewClient(server.Options()); };
  // The documents were signed by this test's Maker, not with the built-in keys, so check needs the
  // Maker's key to get as far as the files behind the manifest.
  env.Keys = m.keys();
  Ran good = tool({"check", "--base-url", "https://zorvent.app"}, env);
  EXPECT_NE(good.out.find("file list " + rel.FileList->URL + ": OK"), std::string::npos)
      << good.out;
  // Replaces the bytes of one object under its old name, while the manifest, its signature and the
  // list stay valid. Only a check that downloads the objects and compares their digests can notice
  // it; which object is taken does not matter.
  server.Serve("dl.zorvent.app", "/downloads/files/" + *objects.begin(), "tampered");
  Ran bad = tool({"check", "--base-url", "https://zorvent.app"}, env);
  EXPECT_EQ(bad.code, 2) << bad.out;
  EXPECT_NE(bad.out.find("file list " + rel.FileList->URL + ": verify:"), std::string::npos)
      << bad.out;

  // Names the list cannot carry whole are refused with --files-url only.
  const std::string clash = m.dir / "clash.zip";
  testing::WriteZip(
      clash, {File("zorvent-extension/manifest.json", ManifestOf("2.1")),
              File("zorvent-extension/A.js", "upper"), File("zorvent-extension/a.js", "lower")});
  const std::string out2 = m.dir / "out2";
  Ran refused = tool({"extension", "--key", m.key, "--archive", clash, "--url", kArchiveURL,
                      "--out", out2, "--files-url", filesURL});
  EXPECT_EQ(refused.code, 2) << refused.err;
  EXPECT_NE(refused.err.find("names in the file list that differ only in letter case"),
            std::string::npos)
      << refused.err;
  // The clash must be found before the first write. The run after this one, with the same archive
  // but without --files-url, succeeds, so it is the list that refuses the names and not the
  // archive check.
  EXPECT_FALSE(Exists(out2));
  EXPECT_EQ(
      tool({"extension", "--key", m.key, "--archive", clash, "--url", kArchiveURL, "--out", out2})
          .code,
      0);
}

// Each release made into the same site is published also against the lists
// of the three releases before it, newest first, each delta beside the list
// and named in the signed manifest; the site check names a delta missing,
// and a site goes up with the deltas among the lists, before the manifest.
TEST(Extension, FilesURLPublishesTheListAgainstTheLastThree) {
  Maker m;
  const std::string out = m.dir / "site";
  const std::string filesURL = "https://dl.zorvent.app/downloads/files";
  // Holds one digest for each release already made. The current one is added only at the end of
  // its round, so during a round the last element is the release just before it.
  std::vector<std::string> lists;  // their stored digests, oldest first
  for (int n = 0; n < 5; ++n) {
    const std::string version = "2." + std::to_string(n);
    SCOPED_TRACE(version);
    const std::string zip = m.dir / ("zorvent-" + version + ".zip");
    std::vector<ZipEntry> entries = extensionEntries(version);
    // Files that stay, so that a delta pays.
    for (int i = 0; i < 30; ++i) {
      // Thirty files of about 2000 bytes that are the same in each round. Next to them the two
      // changed files are small, so a delta between two lists comes out much shorter than the
      // list.
      entries.push_back(File("zorvent-extension/lib/" + std::to_string(i) + ".js",
                             std::to_string(i) + std::string(2000, 'l')));
    }
    testing::WriteZip(zip, entries);
    Ran r = tool({"extension", "--key", m.key, "--archive", zip, "--url", kArchiveURL, "--out", out,
                  "--files-url", filesURL});
    ASSERT_EQ(r.code, 0) << r.err;
    manifest::ExtRelease rel;
    ASSERT_TRUE(manifest::Decode(ReadFile(out + "/latest.json"), rel).ok());
    ASSERT_TRUE(rel.ListDeltas.has_value());
    // For n from 0 to 4 this expects 0, 1, 2, 3 and 3 deltas: the first release has nothing before
    // it, and from the fourth on only the last three count.
    ASSERT_EQ(rel.ListDeltas->size(), std::min<std::size_t>(std::size_t(n), 3));
    // Reads a stored file of the site and inflates it, with 1 MiB as the upper bound for the text.
    // It returns a value, so it cannot use ASSERT; on failure it records the error and gives an
    // empty text.
    auto textOf = [&out](const std::string& name) {
      auto text = squeeze::InflateText(ReadFile(out + "/files/" + name), 1 << 20);
      EXPECT_TRUE(text.ok());
      return text.ok() ? *text : "";
    };
    const std::string text = textOf("list-" + rel.FileList->Sha256);
    for (std::size_t i = 0; i < rel.ListDeltas->size(); ++i) {
      const manifest::DeltaRef& d = (*rel.ListDeltas)[i];
      ASSERT_TRUE(d.Published());
      // Counts back from the newest earlier release. In the round for 2.4 lists has four elements,
      // so i = 0 picks index 3, which is 2.3, and i = 2 picks index 1, which is 2.1.
      const std::string base = textOf("list-" + lists[lists.size() - 1 - i]);
      // From is a prefix, kDeltaFrom characters long, of the digest of the inflated list text. The
      // names and the Sha256 fields are digests of the stored, compressed bytes, so the two must
      // not be mixed up.
      EXPECT_EQ(d.From, manifest::TextDigest(base).substr(0, manifest::kDeltaFrom));
      const std::string stored = ReadFile(out + "/files/delta-" + d.Sha256);
      EXPECT_EQ(testing::Sha256Hex(stored), d.Sha256);
      EXPECT_EQ(std::int64_t(stored.size()), d.Size);
      auto delta = manifest::DecodeListDelta(textOf("delta-" + d.Sha256));
      ASSERT_TRUE(delta.ok());
      // The delta is applied to the older list as an updater would do it. The result has to equal
      // the new list's text exactly, not merely describe the same files.
      auto given = manifest::ApplyListDelta(*delta, *manifest::DecodeFileList(base),
                                            manifest::TextDigest(base));
      ASSERT_TRUE(given.ok()) << given.error().text();
      EXPECT_EQ(*given, text);
      // manifest.json and background.js changed, nothing else.
      EXPECT_GT(d.Changed, 0);
      EXPECT_LT(d.Changed, 200);
    }
    lists.push_back(rel.FileList->Sha256);
  }
  // Each round used the same archive URL, ending in zorvent-2.0.zip, so publish looks for that
  // name. The archive the current latest.json describes is the one of 2.4, and it is stored here
  // under the name from the URL.
  WriteFile(out + "/zorvent-2.0.zip", ReadFile(m.dir / "zorvent-2.4.zip"));
  Env env;
  env.Keys = m.keys();
  Ran plan = tool({"publish", "--site", out, "--plan"}, env);
  ASSERT_EQ(plan.code, 0) << plan.err;
  manifest::ExtRelease rel;
  ASSERT_TRUE(manifest::Decode(ReadFile(out + "/latest.json"), rel).ok());
  // The path of the delta against 2.3 relative to the site, the form in which the plan and the
  // error messages name it. The same text follows /downloads/ on the server.
  const std::string delta = "files/delta-" + (*rel.ListDeltas)[0].Sha256;

  // A release changing every file: no delta pays, the figures stay, and the
  // site goes up as it is.
  {
    const std::string zip = m.dir / "zorvent-3.0.zip";
    std::vector<ZipEntry> entries = extensionEntries("3.0");
    for (int i = 0; i < 30; ++i) {
      entries.push_back(File("zorvent-extension/lib/" + std::to_string(i) + ".js",
                             std::to_string(i) + std::string(2000, 'm')));
    }
    testing::WriteZip(zip, entries);
    const std::string other = m.dir / "other";
    // Works on a copy, because making release 3.0 changes latest.json and the files folder. The
    // checks after this block go on with the site of 2.4.
    fs::copy(out, other, fs::copy_options::recursive);
    ASSERT_EQ(tool({"extension", "--key", m.key, "--archive", zip, "--url", kArchiveURL, "--out",
                    other, "--files-url", filesURL})
                  .code,
              0);
    manifest::ExtRelease all;
    ASSERT_TRUE(manifest::Decode(ReadFile(other + "/latest.json"), all).ok());
    ASSERT_EQ(all.ListDeltas->size(), 3u);
    for (const manifest::DeltaRef& d : *all.ListDeltas) {
      // An entry stays in the manifest for each of the three earlier releases even though no delta
      // file was stored for it. Its Changed figure must exceed 300, ten for each of the thirty
      // library files.
      EXPECT_FALSE(d.Published());
      EXPECT_GT(d.Changed, 30 * 10);
    }
    WriteFile(other + "/zorvent-2.0.zip", ReadFile(zip));
    Ran up = tool({"publish", "--site", other, "--plan"}, env);
    EXPECT_EQ(up.code, 0) << up.err;
  }
  const auto listAt = plan.out.find("   files/list-" + rel.FileList->Sha256 + "\n");
  const auto deltaAt = plan.out.find("   " + delta + "\n");
  ASSERT_NE(deltaAt, std::string::npos) << plan.out;
  // Only closeness is asked for, not which of the two comes first. The positions are unsigned, so
  // they are converted to long before the subtraction, which could otherwise wrap to a huge
  // number.
  EXPECT_LT(std::abs(long(deltaAt) - long(listAt)), 2000) << "among the lists" << plan.out;
  EXPECT_LT(deltaAt, plan.out.find("   latest.json\n"));
  // The live check fetches each delta and names one that is not the signed one.
  testing::HttpsServer server;
  server.Serve("zorvent.app", "/downloads/latest.json", ReadFile(out + "/latest.json"));
  server.Serve("zorvent.app", "/downloads/latest.json.sig", ReadFile(out + "/latest.json.sig"));
  server.Serve("dl.zorvent.app", "/downloads/zorvent-2.0.zip", ReadFile(out + "/zorvent-2.0.zip"));
  for (const auto& e : fs::directory_iterator(out + "/files")) {
    server.Serve("dl.zorvent.app", "/downloads/files/" + e.path().filename().string(),
                 ReadFile(e.path().string()));
  }
  Env live = env;
  live.NewClient = [&server] { return manifest::NewClient(server.Options()); };
  Ran good = tool({"check", "--base-url", "https://zorvent.app"}, live);
  EXPECT_EQ(good.code, 0) << good.out;
  for (const manifest::DeltaRef& d : *rel.ListDeltas) {
    EXPECT_NE(good.out.find("file list delta " + filesURL + "/delta-" + d.Sha256 +
                            ": OK digest and form, gives the list of version 2.4\n"),
              std::string::npos)
        << good.out;
  }
  // The manifest still names the old digest, so check must report this one delta as a verification
  // failure and end with code 2.
  server.Serve("dl.zorvent.app", "/downloads/" + delta, "tampered");
  Ran bad = tool({"check", "--base-url", "https://zorvent.app"}, live);
  EXPECT_EQ(bad.code, 2) << bad.out;
  EXPECT_NE(bad.out.find("file list delta " + filesURL + "/delta-" + (*rel.ListDeltas)[0].Sha256 +
                         ": verify:"),
            std::string::npos)
      << bad.out;

  // Now the file is missing from the site itself. publish has to refuse, and name the file, before
  // users are sent to an address that holds nothing.
  fs::remove(out + "/" + delta);
  Ran missing = tool({"publish", "--site", out, "--to", m.dir / "served"}, env);
  EXPECT_NE(missing.code, 0);
  EXPECT_NE(missing.err.find(delta), std::string::npos) << missing.err;
}

// With --base-url, the live check reads a relative archive reference as an
// updater of that origin does: under the origin given, not the built-in one.
TEST(Check, RelativeReferencesResolveUnderTheBaseURLGiven) {
  Maker m;
  const std::string zip = m.dir / "ext.zip", out = m.dir / "out";
  testing::WriteZip(zip, extensionEntries("2.0"));
  const std::string ref = "downloads/zorvent-2.0.zip";
  Ran made = tool({"extension", "--key", m.key, "--archive", zip, "--url", ref, "--out", out});
  ASSERT_EQ(made.code, 0) << made.err;
  testing::HttpsServer server;
  server.Serve("zorvent.app", "/staging/downloads/latest.json", ReadFile(out + "/latest.json"));
  server.Serve("zorvent.app", "/staging/downloads/latest.json.sig",
               ReadFile(out + "/latest.json.sig"));
  server.Serve("zorvent.app", "/staging/downloads/zorvent-2.0.zip", ReadFile(zip));
  // The built-in origin serves something else under the same reference.
  server.Serve("zorvent.app", "/downloads/zorvent-2.0.zip", "not the archive");
  Env env;
  env.NewClient = [&server] { return manifest::NewClient(server.Options()); };
  env.Keys = m.keys();
  Ran checked = tool({"check", "--base-url", "https://zorvent.app/staging"}, env);
  EXPECT_EQ(checked.code, 0) << checked.out;
  EXPECT_NE(checked.out.find("archive " + ref + ": OK"), std::string::npos) << checked.out;
  std::vector<std::string> archives;
  // Collects the archive requests the server really received. Comparing the whole vector shows
  // both that the staging path was fetched exactly once and that the path under the built-in
  // origin was not touched.
  for (const auto& seen : server.Seen()) {
    if (seen.path.ends_with(".zip")) archives.push_back(seen.path);
  }
  EXPECT_EQ(archives, std::vector<std::string>{"/staging/downloads/zorvent-2.0.zip"});
}

// Every archive the updater refuses, the tool refuses with the updater's own
// words, and writes nothing.
TEST(Extension, RefusesWhatTheUpdaterRefuses) {
  Maker m;
  const std::string manifest = ManifestOf("2.0");
  // One flaw in each row: a path that climbs out of the folder, an absolute path, a link, a file
  // of 200 MiB of zeros that packs very small, no manifest at all, and a manifest without this
  // build's identity.
  const std::vector<std::vector<ZipEntry>> archives = {
      {File("zorvent-extension/manifest.json", manifest), File("../evil", "x")},
      {File("zorvent-extension/manifest.json", manifest), File("/abs", "x")},
      {File("zorvent-extension/manifest.json", manifest),
       testing::Link("zorvent-extension/l", "/etc/passwd")},
      {File("zorvent-extension/manifest.json", manifest),
       testing::Zeros("zorvent-extension/bomb", 200u << 20)},
      {File("zorvent-extension/background.js", "x")},
      {File("zorvent-extension/manifest.json", ManifestOf("2.0", false))},
  };
  for (const auto& entries : archives) {
    ZV_ROW(archives, entries);
    TempDir dir;
    const std::string zip = dir / "ext.zip", out = dir / "out";
    testing::WriteZip(zip, entries);
    // The updater's own verdict on the same archive, after what the maker
    // can change.
    auto root = apply::Extract(zip, dir / "x", file::OS());
    // The expected message is made by calling the updater's own functions on the same archive, so
    // a change to their wording needs no change here. When the archive extracts, the fault lies in
    // its manifest, and the tool puts its advice on the build settings before the updater's
    // reason.
    const std::string want =
        root.ok() ? "zorvent-extension/manifest.json must carry this build's identity fragment " +
                        std::string(consts::IdentityFragment()) +
                        " (ZORVENT_IDENTITY_FRAGMENT, of the extension ID " +
                        std::string(consts::ExtensionID()) +
                        "): put your extension's \"key\" line into it, or build with your "
                        "extension's values (zorvent-release init, extension-id): " +
                        apply::UnpackedVersion(*root, consts::IdentityFragment(), file::OS())
                            .error()
                            .text()
                  : root.error().text();
    // In English every word of it; in Korean the updater's own words.
    for (const ui::Lang lang : {ui::Lang::En, ui::Lang::Ko}) {
      Env env;
      env.Lang = lang;
      Ran r = tool(
          {"extension", "--key", m.key, "--archive", zip, "--url", kArchiveURL, "--out", out}, env);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.err, "zorvent-release extension: " + ui::Said(lang, want) + "\n");
      // One comparison serves both languages: for English it demands no Hangul, for Korean it
      // demands some.
      EXPECT_EQ(lang == ui::Lang::En, !hasHangul(r.err)) << r.err;
      if (lang == ui::Lang::Ko) {
        // In Korean the updater's reason has to stand unchanged at the end of the line. Only the
        // separator before it differs, a colon and a space or a space alone, depending on the
        // sentence around it.
        const std::string detail =
            root.ok() ? apply::UnpackedVersion(*root, consts::IdentityFragment(), file::OS())
                            .error()
                            .text()
                      : root.error().text();
        EXPECT_TRUE(r.err.ends_with(": " + detail + "\n") || r.err.ends_with(" " + detail + "\n"))
            << r.err;
      }
      EXPECT_FALSE(Exists(out));
    }
  }
  // A URL the updater would never fetch, named by the option that gave it.
  TempDir dir;
  const std::string zip = dir / "ext.zip";
  testing::WriteZip(zip, extensionEntries("2.0"));
  // The middle part that the three messages share. Before it stands the option with the value as
  // typed, after it the host that was refused, including its port when there is one.
  const std::string hosts =
      ": this build takes files only from zorvent.app and dl.zorvent.app (ZORVENT_BASE_URL, "
      "ZORVENT_DOWNLOAD_HOST in the build settings): verify: address not allowed: ";
  const std::string evil = "https://evil.example/z";
  struct Foreign {
    std::vector<std::string> argv;
    std::string err;
  } foreign[] = {
      {{"extension", "--key", m.key, "--archive", zip, "--url", evil, "--out", dir / "out"},
       "zorvent-release extension: --url " + evil + hosts + "evil.example\n"},
      {{"extension", "--key", m.key, "--archive", zip, "--url", kArchiveURL, "--files-url", evil,
        "--out", dir / "out"},
       "zorvent-release extension: --files-url " + evil + hosts + "evil.example\n"},
      {{"check", "--base-url", "https://127.0.0.1:8443"},
       "zorvent-release check: --base-url https://127.0.0.1:8443" + hosts + "127.0.0.1:8443\n"},
  };
  for (const auto& f : foreign) {
    ZV_ROW(foreign, f);
    Ran r = tool(f.argv);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, f.err);
    // Holds for the check row as well, which has no --out at all. For the two extension rows it
    // shows that addresses are judged before anything is written.
    EXPECT_FALSE(Exists(dir / "out"));
  }
}

// Covers both ways to give an expiry, a duration and a moment, and both forms of a rollout, with
// and without days. Both values must end up inside the signed document, and values out of range
// must be refused with nothing written.
TEST(Extension, ExpiryAndRolloutAreSigned) {
  Maker m;
  const std::string zip = m.dir / "ext.zip", out = m.dir / "out";
  testing::WriteZip(zip, extensionEntries("2.0"));
  Ran r = tool({"extension", "--key", m.key, "--archive", zip, "--url", kArchiveURL, "--out", out,
                "--expires", "30d", "--rollout", "10,3"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string latest = ReadFile(out + "/latest.json");
  EXPECT_TRUE(manifest::Verify(latest, ReadFile(out + "/latest.json.sig"), m.keys()).ok());
  manifest::ExtRelease rel;
  ASSERT_TRUE(manifest::Decode(latest, rel).ok()) << latest;
  EXPECT_EQ(rel.Expires, "2026-01-05T05:46:40.000Z");  // the tool's clock plus 30 days
  ASSERT_TRUE(rel.Rollout.has_value());
  EXPECT_EQ(rel.Rollout->Percent, 10);
  EXPECT_EQ(rel.Rollout->Start, "2025-12-06T05:46:40.000Z");
  EXPECT_EQ(rel.Rollout->Days, 3);

  // Runs into the same folder again, so the second release replaces the first document. A moment
  // given in full is kept as typed, without the milliseconds that a computed time carries.
  Ran at = tool({"extension", "--key", m.key, "--archive", zip, "--url", kArchiveURL, "--out", out,
                 "--expires", "2026-02-01T00:00:00Z", "--rollout", "25"});
  ASSERT_EQ(at.code, 0) << at.err;
  ASSERT_TRUE(manifest::Decode(ReadFile(out + "/latest.json"), rel).ok());
  EXPECT_EQ(rel.Expires, "2026-02-01T00:00:00Z");
  // rel still holds Days = 3 from the first decoding. Reading 0 here shows that Decode does not
  // leave an old value in place when the member is absent, and the next line shows that it is
  // indeed absent.
  EXPECT_EQ(rel.Rollout->Days, 0);
  EXPECT_EQ(ReadFile(out + "/latest.json").find("\"days\""), std::string::npos);

  // Just outside what is accepted: text that is no duration, a duration of zero days, more than
  // 100 percent, and a rollout spread over zero days. Code 1 marks them as mistakes on the command
  // line.
  for (const auto& [flag, value] :
       std::vector<std::pair<std::string, std::string>>{{"--expires", "soon"},
                                                        {"--expires", "0d"},
                                                        {"--rollout", "101"},
                                                        {"--rollout", "5,0"}}) {
    SCOPED_TRACE(flag + " " + value);
    Ran bad = tool({"extension", "--key", m.key, "--archive", zip, "--url", kArchiveURL, "--out",
                    m.dir / "bad", flag, value});
    EXPECT_EQ(bad.code, 1);
    EXPECT_FALSE(Exists(m.dir / "bad"));
  }
}

// The first bytes of a 64-bit little-endian ELF executable for a machine
// (62: x86-64, 183: AArch64).
std::string elfFor(unsigned machine) {
  // The literal is split after \x7f because the E that follows is itself a hex digit and would be
  // read into the escape. Seven bytes and eleven zeros fill 18 bytes, so the machine number comes
  // to lie at offset 18, where an ELF header keeps it.
  std::string h = std::string(
                      "\x7f"
                      "ELF\x02\x01\x01",
                      7) +
                  std::string(11, '\0');
  // Low byte first, as the little-endian header wants it: 183 becomes B7 00. With the 44 zeros
  // that follow the text is 64 bytes long, the size of a 64-bit ELF header.
  h += char(machine & 0xFF);
  h += char(machine >> 8);
  return h + std::string(44, '\0');
}

// A universal Mach-O header naming these processor types.
std::string fatFor(std::vector<std::uint32_t> cpus) {
  // Mach-O's universal header is big-endian whatever the processor, so each word is written
  // highest byte first: 14 becomes 00 00 00 0E.
  auto be = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
  };
  std::string h = be(0xCAFEBABE) + be(std::uint32_t(cpus.size()));
  // Each entry has five words: processor type, subtype, offset, size and alignment as a power of
  // two. Only the type and the count carry real values here. Two processors give 8 + 2 * 20 = 48
  // bytes of header before the filler text.
  for (std::uint32_t cpu : cpus) h += be(cpu) + be(0) + be(0) + be(0) + be(14);
  return h + "slices";
}

// Builds a small program file for each platform, has the tool sign them, singly and all together,
// and then goes through builds that do not fit the platform they are given for. The program
// headers are real enough for the checks, but none of these files could run.
TEST(Updater, PlatformKeysAndTarballsAsTheSelfUpdateTakesThem) {
  Maker m;
  const std::string good = m.dir / "good.tar.gz", empty = m.dir / "empty.tar.gz";
  WriteFile(good, testing::BuildTarGz({{.name = "zorvent-updater", .data = elfFor(62)}}));
  WriteFile(empty, testing::BuildTarGz({{.name = "README", .data = "no program here"}}));
  const std::string url =
      "https://dl.zorvent.app/downloads/zorvent-updater-1.2.0-linux-amd64.tar.gz";
  // An asset is given as KEY=PATH,URL. The tool reads the local file at PATH for the size and
  // digest and writes URL into the document, so the two need not share a name.
  Ran ok = tool({"updater", "--key", m.key, "--version", "1.2.0", "--asset",
                 "linux-amd64=" + good + "," + url, "--out", m.dir / "out"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  const std::string doc = ReadFile(m.dir / "out/updater.json");
  EXPECT_TRUE(manifest::Verify(doc, ReadFile(m.dir / "out/updater.json.sig"), m.keys()).ok());
  manifest::UpdaterRelease rel;
  ASSERT_TRUE(manifest::Decode(doc, rel).ok());
  EXPECT_EQ(rel.Version, "1.2.0");
  ASSERT_EQ(rel.Files.count("linux-amd64"), 1u);
  EXPECT_EQ(rel.Files["linux-amd64"].URL, url);
  EXPECT_EQ(rel.Files["linux-amd64"].Size, std::int64_t(fs::file_size(good)));
  EXPECT_EQ(rel.Files["linux-amd64"].Sha256, testing::Sha256Hex(ReadFile(good)));

  // The Windows asset is the program itself.
  std::string pe = "MZ" + std::string(58, '\0') + std::string("\x40\0\0\0", 4) + "PE" +
                   std::string(2, '\0') + "rest";
  const std::string exe = m.dir / "updater.exe", winURL = "https://dl.zorvent.app/u.exe";
  // The bytes place MZ at offset 0 and, after 58 zeros, the little-endian number 0x40 at offset
  // 60. That number points to offset 64, where PE and two zeros follow, which is how a Windows
  // executable is recognised.
  WriteFile(exe, pe);
  Ran win = tool({"updater", "--key", m.key, "--version", "1.2.0", "--asset",
                  "windows-amd64=" + exe + "," + winURL, "--out", m.dir / "win"});
  ASSERT_EQ(win.code, 0) << win.err;

  // The ARM build is an AArch64 program; the Mac build a universal one in
  // its bundle.
  const std::string arm = m.dir / "arm.tar.gz", text = m.dir / "text.tar.gz";
  WriteFile(arm, testing::BuildTarGz({{.name = "zorvent-updater", .data = elfFor(183)}}));
  WriteFile(text, testing::BuildTarGz({{.name = "zorvent-updater", .data = "#!/bin/sh\n"}}));
  const std::string app = "Zorvent Updater.app/Contents/MacOS/zorvent-updater";
  const std::string mac = m.dir / "mac.zip", armOnly = m.dir / "arm-only.zip",
                    noApp = m.dir / "no-app.zip";
  // 0x0100000C is arm64 and 0x01000007 is x86_64. This archive names both and is accepted. The
  // next one lacks x86_64, and the third has its program at the top of the zip instead of inside
  // the app bundle.
  WriteFile(mac, testing::BuildZip({testing::File(app, fatFor({0x0100000C, 0x01000007}))}));
  WriteFile(armOnly, testing::BuildZip({testing::File(app, fatFor({0x0100000C}))}));
  WriteFile(noApp, testing::BuildZip({testing::File("zorvent-updater", fatFor({0x0100000C}))}));
  Ran all = tool({"updater", "--key", m.key, "--version", "1.2.0", "--asset",
                  "linux-amd64=" + good + "," + url, "--asset",
                  "linux-arm64=" + arm + ",https://dl.zorvent.app/a.tar.gz", "--asset",
                  "darwin-universal=" + mac + ",https://dl.zorvent.app/m.zip", "--asset",
                  "windows-amd64=" + exe + "," + winURL, "--out", m.dir / "all"});
  ASSERT_EQ(all.code, 0) << all.err;

  // The reasons that come from the updater's checks are written here in its own Korean. The loop
  // passes each through ui::Said to get the English line the tool prints, so these rows also test
  // the translation table.
  struct Case {
    std::string asset;
    int code;
    std::string err;
  } cases[] = {
      {"linux-amd64=" + empty + "," + url, 2,
       "linux-amd64: verify: tar.gz 안에 zorvent-updater 가 없음"},
      {"linux-amd64=" + arm + "," + url, 2,
       "linux-amd64: verify: 실행 파일이 amd64 용이 아님 (ELF 기계 183)"},
      {"linux-arm64=" + good + "," + url, 2,
       "linux-arm64: verify: 실행 파일이 arm64 용이 아님 (ELF 기계 62)"},
      {"linux-amd64=" + text + "," + url, 2, "linux-amd64: verify: 리눅스 실행 파일이 아님"},
      {"darwin-universal=" + armOnly + ",https://dl.zorvent.app/m.zip", 2,
       "darwin-universal: verify: 맥 실행 파일에 arm64 와 x86_64 가 다 있지 않음"},
      {"darwin-universal=" + noApp + ",https://dl.zorvent.app/m.zip", 2,
       "darwin-universal: verify: zip 안에 Zorvent Updater.app 가 없음"},
      {"darwin-universal=" + good + ",https://dl.zorvent.app/m.zip", 2,
       "darwin-universal: verify: Unrecognized archive format"},
      {"windows-amd64=" + good + "," + winURL, 2,
       "windows-amd64: verify: 윈도 실행 파일이 아님 " + good},
      {"linux-x86=" + good + "," + url, 4,
       "--asset linux-x86: unknown platform (one of darwin-universal, linux-amd64, linux-arm64, "
       "windows-amd64)"},
      {"linux-amd64=" + good, 1, "--asset linux-amd64=" + good + ": not KEY=PATH,URL"},
      {"linux-amd64=" + good + ",http://dl.zorvent.app/x", 2,
       "--asset linux-amd64 http://dl.zorvent.app/x: this build takes files only from "
       "zorvent.app and dl.zorvent.app (ZORVENT_BASE_URL, ZORVENT_DOWNLOAD_HOST in the build "
       "settings): verify: 허용 안 된 주소 dl.zorvent.app"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    Ran r = tool({"updater", "--key", m.key, "--version", "1.2.0", "--asset", c.asset, "--out",
                  m.dir / "refused"});
    EXPECT_EQ(r.code, c.code);
    // The checks' own words, in the maker's language: English here.
    EXPECT_EQ(r.err, "zorvent-release updater: " + ui::Said(ui::Lang::En, c.err) + "\n");
    EXPECT_FALSE(hasHangul(r.err)) << r.err;
    // The folder is shared by all the rows, so a refused run that wrote anything would also fail
    // the rows after it.
    EXPECT_FALSE(Exists(m.dir / "refused"));
  }
}

// A new maker's first command: keys, the extension's key and the settings
// file the build takes, which CMake then reads as it is, and refuses when a
// value is missing.
TEST(Init, KeysAndASettingsFileTheBuildTakes) {
  TempDir dir;
  // The offline key gets a folder of its own outside the maker's, as if on a removable drive. Its
  // public half has to reach the settings file all the same.
  const std::string maker = dir / "maker", offline = dir / "stick/offline.pem";
  std::filesystem::create_directories(dir / "stick");
  Ran r = tool({"init", maker, "--base-url", "https://updates.example.com/zorvent",
                "--download-host", "dl.example.com", "--offline-key", offline});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string& key :
       {maker + "/release-key.pem", maker + "/extension-key.pem", offline}) {
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0) << key;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << key;
  }
  // The expected public keys are read back with the pubkey verb from the files init wrote. This
  // ties the settings to the private keys really on disk.
  const std::string release =
      std::string(text::TrimSpace(tool({"pubkey", maker + "/release-key.pem"}).out));
  const std::string second = std::string(text::TrimSpace(tool({"pubkey", offline}).out));
  Ran id = tool({"extension-id", "--key", maker + "/extension-key.pem"});
  ASSERT_EQ(id.code, 0);
  const auto idLines = text::Split(id.out, '\n');
  const std::string settings = ReadFile(maker + "/settings.cmake");
  // The texts are the exact lines a build reads. The two offsets cut off the labels that
  // extension-id prints: ZORVENT_EXTENSION_ID= has 21 characters and ZORVENT_IDENTITY_FRAGMENT=
  // has 26. The public keys are joined by a semicolon, which separates the items of a list in
  // CMake.
  for (const std::string& want : std::vector<std::string>{
           "set(ZORVENT_BASE_URL \"https://updates.example.com/zorvent\" CACHE STRING \"\" FORCE)",
           "set(ZORVENT_DOWNLOAD_HOST \"dl.example.com\" CACHE STRING \"\" FORCE)",
           "set(ZORVENT_PUBLIC_KEYS \"" + release + ";" + second + "\" CACHE STRING \"\" FORCE)",
           "set(ZORVENT_EXTENSION_ID \"" + std::string(idLines[0].substr(21)) +
               "\" CACHE STRING \"\" FORCE)",
           "set(ZORVENT_IDENTITY_FRAGMENT \"" + std::string(idLines[1].substr(26)) +
               "\" CACHE STRING \"\" FORCE)",
           "set(ZORVENT_VERSION \"" + std::string(consts::Version()) +
               "\" CACHE STRING \"\" FORCE)"}) {
    EXPECT_NE(settings.find(want), std::string::npos) << want << "\n" << settings;
  }
  // The third line of extension-id is the key member for manifest.json. init has to show the same
  // line, because without it the extension would not have the identity that the settings name.
  EXPECT_NE(r.out.find(std::string(idLines[2]) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("make dist SETTINGS=" + maker + "/settings.cmake\n"), std::string::npos);
  // The reload helper (a real browser runs it in the end-to-end tests) and
  // the lines that take it into the extension.
  const std::string helper = ReadFile(maker + "/zorvent-reload.js");
  EXPECT_EQ(helper, ReloadHelper());
  EXPECT_NE(helper.find("chrome.runtime.reload()"), std::string::npos);
  EXPECT_NE(r.out.find("wrote " + maker + "/zorvent-reload.js"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("importScripts(\"zorvent-reload.js\");\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"permissions\": [\"alarms\"]\n"), std::string::npos) << r.out;

  // A second run on the same folder must fail and leave the settings alone. New keys there would
  // no longer match the updaters built with the old ones.
  Ran again = tool({"init", maker, "--base-url", "https://u.example.com", "--download-host", "d"});
  EXPECT_EQ(again.code, 4);
  EXPECT_EQ(ReadFile(maker + "/settings.cmake"), settings) << "never overwritten";
  const std::string fresh = dir / "fresh";
  testing::WriteFile(fresh + "/zorvent-reload.js", "the maker's own");
  // Here just one of the files init writes is present, and it is the maker's own. init has to look
  // for all of them before making any, otherwise it would stop halfway with keys already on the
  // disk.
  Ran kept = tool(
      {"init", fresh, "--base-url", "https://u.example.com", "--download-host", "dl.example.com"});
  EXPECT_EQ(kept.code, 4);
  EXPECT_NE(kept.err.find("zorvent-reload.js already exists"), std::string::npos) << kept.err;
  EXPECT_EQ(ReadFile(fresh + "/zorvent-reload.js"), "the maker's own");
  EXPECT_FALSE(Exists(fresh + "/settings.cmake")) << "refused before anything was made";

  struct Case {
    std::vector<std::string> flags;
    std::string err;
  } cases[] = {
      {{"--base-url", "http://u.example.com", "--download-host", "d.example.com"},
       "--base-url http://u.example.com: not https://<host>[/<path>] without a trailing slash "
       "(ZORVENT_BASE_URL)"},
      {{"--base-url", "https://u.example.com/", "--download-host", "d.example.com"},
       "--base-url https://u.example.com/: not https://<host>[/<path>] without a trailing slash "
       "(ZORVENT_BASE_URL)"},
      {{"--base-url", "https://u.example.com", "--download-host", "https://d.example.com"},
       "--download-host https://d.example.com: not a host name (ZORVENT_DOWNLOAD_HOST)"},
      {{"--base-url", "https://u.example.com", "--download-host", "d.example.com", "--team-id",
        "abc"},
       "--team-id abc: not ten capital letters and digits (ZORVENT_TEAM_ID)"},
      {{"--base-url", "https://u.example.com"}, "--base-url and --download-host are needed"},
      {{"--base-url", "https://u.example.com", "--download-host", "d.example.com",
        "--updater-version", "1.0.1-beta"},
       "--updater-version 1.0.1-beta: not numbers separated by dots (ZORVENT_VERSION)"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    // The folder does not exist beforehand. That it is still absent after each row shows that the
    // flags are checked before the folder is made.
    std::vector<std::string> argv{"init", dir / "refused"};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    Ran bad = tool(argv);
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err, "zorvent-release init: " + c.err + "\n");
    EXPECT_FALSE(Exists(dir / "refused"));
  }

  // CMake reads the file as it is; without one of its values it stops and
  // names the value, rather than build with ours.
  auto configure = [&](const std::string& file, const std::string& tree) {
    // -C loads the settings file into the cache before the project's own CMake files run, so its
    // values are there ahead of the project's defaults. The lambda returns the process result
    // instead of checking it, since one of its two uses has to fail.
    return process::Run(ZORVENT_CMAKE, {"-S", ZORVENT_SOURCE_DIR, "-B", tree, "-C", file});
  };
  process::Output ok = configure(maker + "/settings.cmake", dir / "tree");
  ASSERT_FALSE(ok.err.has_value()) << ok.combined;
  // The cache records each value as NAME:TYPE=VALUE. Looking there proves that CMake took the
  // values over, not only that it accepted the file.
  const std::string cache = ReadFile(dir / "tree/CMakeCache.txt");
  EXPECT_NE(cache.find("ZORVENT_BASE_URL:STRING=https://updates.example.com/zorvent\n"),
            std::string::npos);
  EXPECT_NE(cache.find("ZORVENT_PUBLIC_KEYS:STRING=" + release + ";" + second + "\n"),
            std::string::npos);
  EXPECT_NE(cache.find("ZORVENT_VERSION:STRING=" + std::string(consts::Version()) + "\n"),
            std::string::npos);
  std::string partial;
  // Copies the settings without the lines that mention the download host, which leaves a file that
  // is valid CMake but lacks one value.
  for (auto line : text::Split(settings, '\n')) {
    if (line.find("ZORVENT_DOWNLOAD_HOST") == std::string_view::npos)
      partial += std::string(line) + "\n";
  }
  testing::WriteFile(dir / "partial.cmake", partial);
  // Uses a build tree of its own. In the first tree the host is already cached, and that value
  // would hide the gap.
  process::Output refused = configure(dir / "partial.cmake", dir / "tree2");
  ASSERT_TRUE(refused.err.has_value());
  EXPECT_NE(refused.combined.find("the settings file does not set ZORVENT_DOWNLOAD_HOST"),
            std::string::npos)
      << refused.combined;
}

// Feeds the tool a public key in PEM form and expects the identifier and the identity fragment the
// build was made with, so the constants and the way they are derived cannot drift apart.
TEST(ExtensionID, TheBuildsOwnIdentityFromItsPublicKey) {
  // The production extension's public key, as the build's defaults record it.
  const std::string der64 =
      "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAtfoL84evo0qX2cGlk+3SZ02t+AuazdxL3P/bQPf/mpXFPBA2"
      "BHXK0auu2le0jvj4SlHHPr3y5L7xrG25qySEVrYJcoW/Fh1ur3V82l9BPzD9xOdL6J7NZgAUQwquxbEgfRc4KfPEVLjQ"
      "gy6KhPg+ifDKOATz5YUEDz06ojie16Hrw6u+wa54tBqkTDVX+J1n3GL3SIbaseVhN6MdpMnnCFQwJNBa7ymOt4aLLflx"
      "NSNMPRE4x6oU95lUnZD1/nLLt1rIYuj3scrX/ymig1b4XLCWqkIDNzLw/TlndJuvoIhLi/jl/SwcLgb6/eFCezODURVQ"
      "hnyrWNbFszbqU5ctKwIDAQAB";
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  // PEM breaks its base64 into lines of 64 characters. substr returns whatever is left for the
  // last line, so the length need not be a multiple of 64.
  for (std::size_t i = 0; i < der64.size(); i += 64) pem += der64.substr(i, 64) + "\n";
  pem += "-----END PUBLIC KEY-----\n";
  TempDir dir;
  WriteFile(dir / "ext.pub.pem", pem);
  Ran r = tool({"extension-id", "--key", dir / "ext.pub.pem"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The three lines, their order and their labels are fixed: the init test cuts the values out of
  // them by position.
  EXPECT_EQ(r.out, "ZORVENT_EXTENSION_ID=" + std::string(consts::ExtensionID()) +
                       "\nZORVENT_IDENTITY_FRAGMENT=" + std::string(consts::IdentityFragment()) +
                       "\nmanifest.json \"key\": " + der64 + "\n");
}

// A release goes up in the only safe order, and only when its manifest
// verifies; for other hosts the same order is printed.
TEST(Publish, ObjectsThenListsThenEachManifestWithItsSignature) {
  Maker m;
  const std::string zip = m.dir / "zorvent-2.0.zip", site = m.dir / "site", to = m.dir / "served";
  testing::WriteZip(zip, extensionEntries("2.0"));
  Ran made = tool({"extension", "--key", m.key, "--archive", zip, "--url", kArchiveURL, "--out",
                   site, "--files-url", "https://dl.zorvent.app/downloads/files"});
  ASSERT_EQ(made.code, 0) << made.err;
  // extension writes the manifest, the list and the objects but not the archive itself, so the
  // maker puts the archive into the site under the name the URL ends in.
  testing::WriteFile(site + "/zorvent-2.0.zip", ReadFile(zip));
  Env env;
  env.Keys = m.keys();

  Ran plan = tool({"publish", "--site", site, "--plan"}, env);
  ASSERT_EQ(plan.code, 0) << plan.err;
  const auto archiveAt = plan.out.find("   zorvent-2.0.zip\n");
  const auto listAt = plan.out.find(
      "2. upload the file lists (Cache-Control: public, "
      "max-age=31536000, immutable):\n   files/list-");
  const auto pairAt = plan.out.find(
      "3. upload latest.json and its signature, together "
      "(Cache-Control: no-cache):\n   latest.json.sig\n   "
      "latest.json\n");
  // rfind with start 0 can match only at the beginning of the text, so a result of 0 means that
  // the plan starts with this line.
  EXPECT_EQ(plan.out.rfind("1. upload the archives, builds and per-file objects (Cache-Control: "
                           "public, max-age=31536000, immutable):\n",
                           0),
            0u)
      << plan.out;
  // npos is the largest possible value. If either of the first two searches had failed, one of the
  // comparisons would be false, so this line also proves that all three texts were found.
  EXPECT_TRUE(archiveAt < listAt && listAt < pairAt && pairAt != std::string::npos) << plan.out;

  std::filesystem::create_directories(to + "/files");
  testing::WriteFile(to + "/files/old-object", "an older release's");
  // Watches for files renamed into the two folders, which is how each finished file appears there.
  // The folders must exist and the watch must be running before publish starts, or the first
  // events would be lost.
  testing::FileEvents renames({to, to + "/files"}, IN_MOVED_TO);
  ASSERT_TRUE(renames.Watching());
  Ran put = tool({"publish", "--site", site, "--to", to}, env);
  ASSERT_EQ(put.code, 0) << put.err;
  const std::vector<std::string> order = renames.Seen();
  ASSERT_GE(order.size(), 4u);
  // Counted from the end, because the number and order of the objects before it are not fixed. The
  // list comes third from last, then the signature, then latest.json, so whatever the new manifest
  // names is in place before readers see it.
  EXPECT_EQ(order[order.size() - 2], "latest.json.sig");
  EXPECT_EQ(order.back(), "latest.json");
  EXPECT_EQ(order[order.size() - 3].rfind("list-", 0), 0u) << "the list just before";
  for (const char* rel : {"latest.json", "latest.json.sig", "zorvent-2.0.zip"}) {
    EXPECT_EQ(ReadFile(to + "/" + rel), ReadFile(site + "/" + rel)) << rel;
  }
  EXPECT_EQ(ReadFile(to + "/files/old-object"), "an older release's") << "old objects stay";
  // A second run of the same site finds both files unchanged and writes neither, so publishing can
  // be repeated after an interruption.
  Ran again = tool({"publish", "--site", site, "--to", to}, env);
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.out.find("published latest.json and its signature, together: 0 written, 2 "
                           "already there"),
            std::string::npos)
      << again.out;

  // A manifest that users would refuse never goes up.
  testing::WriteFile(site + "/latest.json", ReadFile(site + "/latest.json") + " ");
  const std::string before = ReadFile(to + "/latest.json");
  Ran refused = tool({"publish", "--site", site, "--to", to}, env);
  EXPECT_EQ(refused.code, 2) << refused.err;
  EXPECT_NE(refused.err.find("latest.json does not verify with the built-in keys"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadFile(to + "/latest.json"), before);
  // With neither --to nor --plan there is nothing to do, which counts as a mistake on the command
  // line. It must be reported as such even though the site's manifest is still the broken one.
  EXPECT_EQ(tool({"publish", "--site", site}, env).code, 1);
}

// A channel's release: its latest.json under channels/<name>/ beside the
// default one, sharing the archives and per-file objects; published after the
// default manifests, never cached long, verified like them.
TEST(Publish, AChannelsManifestBesideTheDefaultOne) {
  Maker m;
  const std::string site = m.dir / "site", to = m.dir / "served";
  const std::string stableZip = m.dir / "zorvent-2.0.zip", betaZip = m.dir / "zorvent-2.1.zip";
  testing::WriteZip(stableZip, extensionEntries("2.0"));
  testing::WriteZip(betaZip, extensionEntries("2.1"));
  // The default release is made without --files-url and the beta one with it. A files folder at
  // the top of the site can therefore only come from the beta run.
  ASSERT_EQ(tool({"extension", "--key", m.key, "--archive", stableZip, "--url", kArchiveURL,
                  "--out", site})
                .code,
            0);
  Ran beta = tool({"extension", "--key", m.key, "--archive", betaZip, "--url",
                   "https://dl.zorvent.app/downloads/zorvent-2.1.zip", "--out", site, "--channel",
                   "beta", "--files-url", "https://dl.zorvent.app/downloads/files"});
  ASSERT_EQ(beta.code, 0) << beta.err;
  EXPECT_NE(beta.out.find("wrote " + site + "/channels/beta/latest.json and "), std::string::npos)
      << beta.out;
  EXPECT_TRUE(Exists(site + "/files")) << "objects are shared by every channel";
  manifest::ExtRelease stable, channel;
  ASSERT_TRUE(manifest::Decode(ReadFile(site + "/latest.json"), stable).ok());
  ASSERT_TRUE(manifest::Decode(ReadFile(site + "/channels/beta/latest.json"), channel).ok());
  EXPECT_EQ(stable.Version, "2.0") << "the default release is left as it was";
  EXPECT_EQ(channel.Version, "2.1");
  EXPECT_TRUE(channel.FileList.has_value());
  EXPECT_TRUE(manifest::Verify(ReadFile(site + "/channels/beta/latest.json"),
                               ReadFile(site + "/channels/beta/latest.json.sig"), m.keys())
                  .ok());
  Ran stableNamed = tool({"extension", "--key", m.key, "--archive", stableZip, "--url", kArchiveURL,
                          "--out", m.dir / "other", "--channel", "stable"});
  EXPECT_EQ(stableNamed.code, 0) << stableNamed.err;
  EXPECT_TRUE(Exists(m.dir / "other/latest.json")) << "stable is the default channel";
  // A channel's name becomes a folder name. Refused are a path that climbs out, a capital letter,
  // the empty name, a slash, and a name of 33 characters.
  for (const std::string& bad :
       std::vector<std::string>{"../x", "Beta", "", "a/b", std::string(33, 'a')}) {
    SCOPED_TRACE(bad);
    Ran refused = tool({"extension", "--key", m.key, "--archive", betaZip, "--url", kArchiveURL,
                        "--out", m.dir / "refused", "--channel", bad});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("--channel "), std::string::npos) << refused.err;
    EXPECT_FALSE(Exists(m.dir / "refused")) << "nothing written";
  }

  testing::WriteFile(site + "/zorvent-2.0.zip", ReadFile(stableZip));
  testing::WriteFile(site + "/zorvent-2.1.zip", ReadFile(betaZip));
  Env env;
  env.Keys = m.keys();
  Ran plan = tool({"publish", "--site", site, "--plan"}, env);
  ASSERT_EQ(plan.code, 0) << plan.err;
  const auto pairAt = plan.out.find("upload latest.json and its signature, together");
  const auto channelAt = plan.out.find(
      "upload the beta channel's latest.json and its signature, together (Cache-Control: "
      "no-cache):\n   channels/beta/latest.json.sig\n   channels/beta/latest.json\n");
  EXPECT_TRUE(pairAt < channelAt && channelAt != std::string::npos) << plan.out;
  // Finds the first mention of the channel's manifest anywhere in the plan. As it lies after the
  // default pair, the file was not listed earlier among the objects that may be cached for a year.
  EXPECT_GT(plan.out.find("   channels/beta/latest.json"), pairAt)
      << "the channel's manifest is no long-cached object";

  std::filesystem::create_directories(to + "/channels/beta");
  testing::FileEvents renames({to, to + "/channels/beta"}, IN_MOVED_TO);
  ASSERT_TRUE(renames.Watching());
  Ran put = tool({"publish", "--site", site, "--to", to}, env);
  ASSERT_EQ(put.code, 0) << put.err;
  for (const char* rel : {"latest.json", "channels/beta/latest.json",
                          "channels/beta/latest.json.sig", "zorvent-2.1.zip"}) {
    EXPECT_EQ(ReadFile(to + "/" + rel), ReadFile(site + "/" + rel)) << rel;
  }
  const std::vector<std::string> order = renames.Seen();
  // The default pair, then the channel's (the same names, in its folder).
  ASSERT_GE(order.size(), 4u);
  // The events carry only file names, so both pairs look alike. The last four are first the
  // default signature and manifest, then the channel's. The folder channels/beta is made
  // beforehand so that it can be watched.
  EXPECT_EQ(std::vector<std::string>(order.end() - 4, order.end()),
            (std::vector<std::string>{"latest.json.sig", "latest.json", "latest.json.sig",
                                      "latest.json"}));

  // A channel's manifest that users would refuse stops the publication.
  const std::string before = ReadFile(to + "/channels/beta/latest.json");
  testing::WriteFile(site + "/channels/beta/latest.json",
                     ReadFile(site + "/channels/beta/latest.json") + " ");
  Ran refused = tool({"publish", "--site", site, "--to", to}, env);
  EXPECT_EQ(refused.code, 2) << refused.err;
  EXPECT_NE(refused.err.find("channels/beta/latest.json does not verify with the built-in keys"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadFile(to + "/channels/beta/latest.json"), before);

  // A channel's release whose archive is not there is refused as the
  // default one would be, nothing changed.
  const std::string lacking = m.dir / "lacking", nextZip = m.dir / "zorvent-2.2.zip";
  testing::WriteZip(nextZip, extensionEntries("2.2"));
  ASSERT_EQ(tool({"extension", "--key", m.key, "--archive", nextZip, "--url",
                  "https://dl.zorvent.app/downloads/zorvent-2.2.zip", "--out", lacking, "--channel",
                  "beta"})
                .code,
            0);
  Ran missing = tool({"publish", "--site", lacking, "--to", to}, env);
  EXPECT_EQ(missing.code, 2) << missing.err;
  EXPECT_NE(missing.err.find("zorvent-2.2.zip"), std::string::npos) << missing.err;
  EXPECT_EQ(ReadFile(to + "/channels/beta/latest.json"), before);
}

// publish checks what it puts live: every named file with its size and
// digest, the expiry and the version, and refuses with nothing changed.
TEST(Publish, RefusesWhatUsersCouldNotTakeAndChangesNothing) {
  Maker m;
  const std::string zip = m.dir / "zorvent-2.0.zip";
  testing::WriteZip(zip, extensionEntries("2.0"));
  const std::string tar = m.dir / "u.tar.gz";
  WriteFile(tar, testing::BuildTarGz({{.name = "zorvent-updater", .data = elfFor(62)}}));
  const std::string buildURL = "https://dl.zorvent.app/downloads/zorvent-updater-1.2.0.tar.gz";
  Env env;
  env.Keys = m.keys();
  // 1.0 published into the site before: 2.0's manifest.json has a patch.
  const std::string zip10 = m.dir / "zorvent-1.0.zip";
  testing::WriteZip(zip10, extensionEntries("1.0"));
  // A site as the maker makes it; each case breaks one thing.
  auto site = [&](const std::string& dir, const std::vector<std::string>& more) {
    // Each site gets release 1.0 first and 2.0 after it. With an earlier release in the folder the
    // tool also stores a patch for manifest.json, which one of the cases removes.
    Ran first = tool({"extension", "--key", m.key, "--archive", zip10, "--url",
                      "https://dl.zorvent.app/downloads/zorvent-1.0.zip", "--out", dir,
                      "--files-url", "https://dl.zorvent.app/downloads/files"});
    EXPECT_EQ(first.code, 0) << first.err;
    std::vector<std::string> argv{"extension",
                                  "--key",
                                  m.key,
                                  "--archive",
                                  zip,
                                  "--url",
                                  kArchiveURL,
                                  "--out",
                                  dir,
                                  "--files-url",
                                  "https://dl.zorvent.app/downloads/files"};
    argv.insert(argv.end(), more.begin(), more.end());
    Ran r = tool(argv);
    EXPECT_EQ(r.code, 0) << r.err;
    testing::WriteFile(dir + "/zorvent-2.0.zip", ReadFile(zip));
    Ran u = tool({"updater", "--key", m.key, "--version", "1.2.0", "--asset",
                  "linux-amd64=" + tar + "," + buildURL, "--out", dir});
    EXPECT_EQ(u.code, 0) << u.err;
    testing::WriteFile(dir + "/zorvent-updater-1.2.0.tar.gz", ReadFile(tar));
  };
  // A document signed as the maker would, with a member set by hand.
  auto resign = [&](const std::string& doc, const std::string& member) {
    // Inserts right after the opening brace, so member must end with a comma: {"version"...
    // becomes {"expires": "...","version"... . Signing afterwards makes the document valid again,
    // so publish has to object to the content and not to the signature.
    std::string text = ReadFile(doc);
    text.insert(1, member);
    WriteFile(doc, text);
    ASSERT_EQ(tool({"sign", "--key", m.key, doc}).code, 0);
  };
  const std::string objects = "the object of zorvent-extension/";
  // breakIt changes a complete site before publish runs, and said is a part of the expected
  // message. One row quotes the archive's size as 378 bytes, so changing extensionEntries or the
  // way the test zips are built means changing that number too.
  struct Case {
    std::string name;
    std::function<void(const std::string& site)> breakIt;
    std::vector<std::string> flags;
    std::string said;  // "" when it goes up
  } cases[] = {
      {"the archive copied under another name",
       [&](const std::string& s) { fs::rename(s + "/zorvent-2.0.zip", s + "/zorvent.zip"); },
       {},
       "latest.json names the archive at " + kArchiveURL +
           ", but zorvent-2.0.zip is missing from "},
      {"another archive under its name",
       [&](const std::string& s) { WriteFile(s + "/zorvent-2.0.zip", "other bytes"); },
       {},
       "latest.json names the archive at " + kArchiveURL + " with 378 bytes"},
      {"an object missing",
       [&](const std::string& s) {
         // Removes everything except the list, patches included. The list itself stays valid and
         // goes on naming objects that are gone.
         for (const auto& e : fs::directory_iterator(s + "/files")) {
           if (!e.path().filename().string().starts_with("list-")) fs::remove(e.path());
         }
       },
       {},
       "the file list names " + objects},
      {"a patch missing",
       [&](const std::string& s) {
         int removed = 0;
         for (const auto& e : fs::directory_iterator(s + "/files")) {
           // Tells a patch by its name: a digest of 64 characters and then a dash. In list- names
           // the dash is at 4, in delta- names at 5, and a plain object has none, so only patches
           // are removed. The count of one shows that the site really had a patch to lose.
           if (e.path().filename().string().find('-') == 64) removed += fs::remove(e.path());
         }
         EXPECT_EQ(removed, 1);
       },
       {},
       "the file list names the patch of zorvent-extension/manifest.json at "
       "https://dl.zorvent.app/downloads/files/"},
      {"the file list missing",
       [&](const std::string& s) {
         for (const auto& e : fs::directory_iterator(s + "/files")) {
           if (e.path().filename().string().starts_with("list-")) fs::remove(e.path());
         }
       },
       {},
       "latest.json names the file list at https://dl.zorvent.app/downloads/files/list-"},
      {"an updater build missing",
       [&](const std::string& s) { fs::remove(s + "/zorvent-updater-1.2.0.tar.gz"); },
       {},
       "updater.json names the linux-amd64 build at " + buildURL +
           ", but zorvent-updater-1.2.0.tar.gz is missing from "},
      {"latest.json expired",
       [&](const std::string& s) {
         resign(s + "/latest.json", R"("expires": "2025-12-01T00:00:00Z",)");
       },
       {},
       "latest.json: expired at 2025-12-01T00:00:00Z (now 2025-12-06T05:46:40.000Z): updaters "
       "would refuse it; sign it again with a later --expires"},
      {"updater.json expired, whatever the margin",
       [&](const std::string& s) {
         // 05:00:00 is 46 minutes and 40 seconds before the tool's clock. A margin of zero lifts
         // the demand for time to spare, but not the rule that the document must still be valid
         // now.
         resign(s + "/updater.json", R"("expires": "2025-12-06T05:00:00Z",)");
       },
       {"--expiry-margin", "0h"},
       "updater.json: expired at 2025-12-06T05:00:00Z"},
      {"latest.json expiring within the day",
       [&](const std::string& s) {
         // 12:00:00 is 6 hours, 13 minutes and 20 seconds after the tool's clock: too little for
         // the default of 24 hours, but enough for the margin of 6 hours in the next row.
         resign(s + "/latest.json", R"("expires": "2025-12-06T12:00:00Z",)");
       },
       {},
       "latest.json: expires at 2025-12-06T12:00:00Z, less than 24 h from now "
       "(2025-12-06T05:46:40.000Z): give a later --expires, or --expiry-margin to allow less"},
      {"the same with a smaller margin",
       [&](const std::string& s) {
         resign(s + "/latest.json", R"("expires": "2025-12-06T12:00:00Z",)");
       },
       {"--expiry-margin", "6h"},
       ""},
      {"the archive already live only",
       [&](const std::string& s) { fs::remove(s + "/zorvent-2.0.zip"); },
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string s = dir / "site", to = dir / "served";
    site(s, {});
    // What is live: an older object, and for one case the archive, put up
    // on an earlier day.
    WriteFile(to + "/files/old-object", "an older release's");
    // The site lacks the archive, but the served folder already has it under the same name with
    // the same bytes. That is enough for publish, since users can fetch it.
    if (c.name == "the archive already live only")
      WriteFile(to + "/zorvent-2.0.zip", ReadFile(zip));
    c.breakIt(s);
    // Taken after the site is broken and before publish runs. Comparing whole contents catches
    // added and removed files as well as changed ones.
    const testing::Files before = testing::Contents(to);
    std::vector<std::string> argv{"publish", "--site", s, "--to", to};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    Ran r = tool(argv, env);
    // An empty text marks a row that must go up. It leaves the loop here, so the --plan run at the
    // end is made only for rows that must be refused.
    if (c.said.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(ReadFile(to + "/latest.json"), ReadFile(s + "/latest.json"));
      continue;
    }
    EXPECT_EQ(r.code, 2) << r.out;
    // The message opens by saying that nothing was published and then lists the reasons, indented,
    // on lines of their own. Each row looks for its reason after that.
    EXPECT_EQ(r.err.rfind("zorvent-release publish: verify: nothing was published:\n  ", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testing::Contents(to), before) << "nothing changed";
    // --plan checks the same, against the site alone.
    EXPECT_EQ(tool({"publish", "--site", s, "--plan"}, env).code, 2);
  }

  // A lower version than the live one stays out unless the maker says so.
  TempDir dir;
  const std::string to = dir / "served", newer = dir / "site-2.1", older = dir / "site-2.0";
  const std::string zip21 = dir / "zorvent-2.1.zip";
  testing::WriteZip(zip21, extensionEntries("2.1"));
  const std::string url21 = "https://dl.zorvent.app/downloads/zorvent-2.1.zip";
  ASSERT_EQ(
      tool({"extension", "--key", m.key, "--archive", zip21, "--url", url21, "--out", newer}).code,
      0);
  WriteFile(newer + "/zorvent-2.1.zip", ReadFile(zip21));
  ASSERT_EQ(tool({"publish", "--site", newer, "--to", to}, env).code, 0);
  ASSERT_EQ(
      tool({"extension", "--key", m.key, "--archive", zip, "--url", kArchiveURL, "--out", older})
          .code,
      0);
  WriteFile(older + "/zorvent-2.0.zip", ReadFile(zip));
  const testing::Files live = testing::Contents(to);
  Ran lower = tool({"publish", "--site", older, "--to", to}, env);
  EXPECT_EQ(lower.code, 2);
  EXPECT_NE(lower.err.find("latest.json: version 2.0 is lower than the live 2.1: updaters on 2.1 "
                           "would keep it"),
            std::string::npos)
      << lower.err;
  EXPECT_EQ(testing::Contents(to), live);
  // The same site and the same served folder as in the refused run. Only the flag differs, so the
  // version rule was the only thing in the way.
  Ran replaced = tool({"publish", "--site", older, "--to", to, "--replace-newer"}, env);
  EXPECT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_EQ(ReadFile(to + "/latest.json"), ReadFile(older + "/latest.json"));
}

// Where a URL a manifest names lies in the served folder, if it does.
TEST(Publish, ServedPathOfTheURLsAManifestNames) {
  // Accepted are both of the build's hosts, a path without a host and a relative path, whose dots
  // are resolved first: downloads/x/../a.zip gives a.zip. Refused are paths outside /downloads/,
  // the folder itself, a query and a foreign host.
  struct Case {
    std::string url, rel;  // rel empty: not in the served folder
  } cases[] = {
      {"https://dl.zorvent.app/downloads/a.zip", "a.zip"},
      {"https://zorvent.app/downloads/files/list-1", "files/list-1"},
      {"/downloads/a.zip", "a.zip"},
      {"downloads/x/../a.zip", "a.zip"},
      {"https://dl.zorvent.app/a.zip", ""},
      {"https://dl.zorvent.app/downloads/", ""},
      {"https://dl.zorvent.app/downloads/a.zip?v=2", ""},
      {"https://evil.example/downloads/a.zip", ""},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    auto got = ServedPath(c.url);
    if (c.rel.empty()) {
      // The value is streamed only when the expectation fails, that is, when got does hold one, so
      // reading it here is allowed.
      EXPECT_FALSE(got.ok()) << *got;
    } else {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, c.rel);
    }
  }
}

// extension and updater refuse to sign a document that is expired or about
// to be; the margin may be made smaller, never below now.
TEST(Extension, RefusesToSignWhatExpiresBeforeUsersCanTakeIt) {
  Maker m;
  const std::string zip = m.dir / "ext.zip";
  testing::WriteZip(zip, extensionEntries("2.0"));
  const std::string tar = m.dir / "u.tar.gz";
  WriteFile(tar, testing::BuildTarGz({{.name = "zorvent-updater", .data = elfFor(62)}}));
  // The default margin is 24 hours. An expiry in 12 hours with a margin of 12 hours passes, so
  // exactly the margin is enough. A margin of 3d is reported as 72 h, and it refuses an expiry in
  // 2 days.
  struct Case {
    std::vector<std::string> flags;
    int code;
    std::string said;
  } cases[] = {
      {{"--expires", "2025-11-01T00:00:00Z"}, 2, "expired at 2025-11-01T00:00:00Z"},
      {{"--expires", "2025-11-01T00:00:00Z", "--expiry-margin", "0h"}, 2, "expired at"},
      {{"--expires", "12h"}, 2, "less than 24 h from now"},
      {{"--expires", "12h", "--expiry-margin", "12h"}, 0, ""},
      {{"--expires", "2d", "--expiry-margin", "3d"}, 2, "less than 72 h from now"},
      {{"--expires", "30d", "--expiry-margin", "soon"}, 1, "--expiry-margin soon: not a duration"},
  };
  for (const char* verb : {"extension", "updater"}) {
    for (const auto& c : cases) {
      ZV_ROW(cases, c);
      SCOPED_TRACE(verb);
      TempDir dir;
      std::vector<std::string> argv =
          std::string(verb) == "extension"
              ? std::vector<std::string>{"extension", "--key",     m.key,   "--archive", zip,
                                         "--url",     kArchiveURL, "--out", dir / "out"}
              : std::vector<std::string>{"updater",
                                         "--key",
                                         m.key,
                                         "--version",
                                         "1.2.0",
                                         "--asset",
                                         "linux-amd64=" + tar + ",https://dl.zorvent.app/u.tar.gz",
                                         "--out",
                                         dir / "out"};
      argv.insert(argv.end(), c.flags.begin(), c.flags.end());
      Ran r = tool(argv);
      EXPECT_EQ(r.code, c.code) << r.err;
      // For the row that succeeds said is empty, and an empty text is found at position 0 in
      // anything, so the same line serves all rows.
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      EXPECT_EQ(Exists(dir / "out"), c.code == 0);
      if (c.code != 0) continue;
      const std::string doc =
          dir / (std::string(verb) == "extension" ? "out/latest.json" : "out/updater.json");
      // Reached only by the row with a 12 hour expiry: 05:46:40 plus 12 hours is 17:46:40 on the
      // same day.
      EXPECT_NE(ReadFile(doc).find("\"expires\": \"2025-12-06T17:46:40.000Z\""), std::string::npos)
          << ReadFile(doc);
    }
  }
}

// revert: the content of an older release under a version above the live
// one, signed and put live; an updater on the bad release takes it.
TEST(Revert, OlderContentAsAHigherVersionThatUsersOfTheBadOneTake) {
  Maker m;
  Env env;
  env.Keys = m.keys();
  const std::string to = m.dir / "served";
  // Makes one release and puts it live. Each version has a site folder of its own but all share
  // one served folder, so a later call replaces the live manifest while the earlier archives stay.
  // An ASSERT that fails inside leaves only this lambda, not the test.
  auto release = [&](const std::string& version, std::vector<ZipEntry> entries) {
    const std::string name = "zorvent-" + version + ".zip", site = m.dir / ("site-" + version);
    testing::WriteZip(m.dir / name, entries);
    Ran r = tool({"extension", "--key", m.key, "--archive", m.dir / name, "--url",
                  "https://dl.zorvent.app/downloads/" + name, "--out", site});
    ASSERT_EQ(r.code, 0) << r.err;
    WriteFile(site + "/" + name, ReadFile(m.dir / name));
    ASSERT_EQ(tool({"publish", "--site", site, "--to", to}, env).code, 0);
  };
  std::vector<ZipEntry> good = extensionEntries("2.0");
  // The good release also has a folder entry and a binary file with a zero byte in it, so that
  // revert has to carry over more than plain text. The length 6 is given because the text would
  // otherwise end at that zero.
  good.push_back(testing::Dir("zorvent-extension/icons/"));
  good.push_back(File("zorvent-extension/icons/a.png", std::string("\x89PNG\0\x01", 6)));
  release("2.0", good);
  release("2.1", extensionEntries("2.1"));  // the bad one

  // What is refused changes nothing live.
  const testing::Files live = testing::Contents(to);
  TempDir dir;
  testing::WriteZip(dir / "no-manifest.zip", {File("zorvent-extension/a.js", "x")});
  const std::string url = "https://dl.zorvent.app/downloads/zorvent-2.2.zip";
  // The rows cover a version not above the live one, a served folder without a release, a URL that
  // publish could not check, an archive without a manifest, and a missing flag. For each the whole
  // message is compared.
  struct Case {
    std::vector<std::string> flags;
    int code;
    std::string err;
  } cases[] = {
      {{"--archive", m.dir / "zorvent-2.0.zip", "--url", url, "--to", to, "--version", "2.1"},
       1,
       "zorvent-release revert: --version 2.1 is not above the live 2.1: its users would not move "
       "on\n"},
      {{"--archive", m.dir / "zorvent-2.0.zip", "--url", url, "--to", dir / "empty"},
       4,
       "zorvent-release revert: " + dir / "empty/latest.json" +
           " is missing: no release is live to take back\n"},
      {{"--archive", m.dir / "zorvent-2.0.zip", "--url", "https://dl.zorvent.app/z.zip", "--to",
        to},
       1,
       "zorvent-release revert: --url https://dl.zorvent.app/z.zip: not under /downloads/, the "
       "served folder, so publish cannot check it\n"},
      {{"--archive", dir / "no-manifest.zip", "--url", url, "--to", to},
       2,
       "zorvent-release revert: verify: no zorvent-extension/manifest.json in the zip\n"},
      {{"--archive", m.dir / "zorvent-2.0.zip", "--to", to},
       1,
       "zorvent-release revert: --archive, --url and --to are needed\n"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    std::vector<std::string> argv{"revert", "--key", m.key, "--out", dir / "site"};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    Ran r = tool(argv, env);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, c.err);
    // Checked after each row. revert also publishes, so a mistake in the order of its checks would
    // show here as a changed live folder.
    EXPECT_EQ(testing::Contents(to), live);
    EXPECT_FALSE(Exists(dir / "site/zorvent-2.2.zip"));
  }

  const std::string site = m.dir / "site-revert";
  // No --version is given, so the tool picks 2.2 itself, above the live 2.1. Updaters move only to
  // a higher version, which is why the old content needs a new number instead of its own 2.0.
  Ran r = tool({"revert", "--key", m.key, "--archive", m.dir / "zorvent-2.0.zip", "--url", url,
                "--to", to, "--out", site, "--files-url", "https://dl.zorvent.app/downloads/files"},
               env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(
                "wrote " + site + "/zorvent-2.2.zip: the content of " +
                m.dir / "zorvent-2.0.zip (version 2.0) as version 2.2, in place of the live 2.1\n"),
            std::string::npos)
      << r.out;
  manifest::ExtRelease rel;
  ASSERT_TRUE(manifest::Decode(ReadFile(to + "/latest.json"), rel).ok());
  EXPECT_EQ(rel.Version, "2.2");
  EXPECT_EQ(rel.Notes, std::vector<std::string>{"Takes back 2.1: the content of 2.0"});
  ASSERT_TRUE(rel.FileList.has_value());

  // The served folder, served; a folder on the bad release takes 2.2, both
  // by the file list and by the archive.
  testing::MemoryHost server;
  // Answers each request from the served folder on disk at the time it is made. The updater thus
  // sees just what revert put live, and anything that was not published is a 404.
  server.Otherwise([&to](const httplib::Request& req, httplib::Response& res) {
    const std::string file = req.path.substr(std::string("/downloads/").size());
    if (!req.path.starts_with("/downloads/") || !fs::is_regular_file(to + "/" + file)) {
      res.status = 404;
      return;
    }
    res.set_content(ReadFile(to + "/" + file), "application/octet-stream");
  });
  auto client = manifest::NewClient(server.Options());
  auto offered = manifest::LoadExt(Context(), *client, server.Trusting(m.keys()));
  ASSERT_TRUE(offered.ok()) << offered.error().text();
  // The manifest shows the new version while the other files are those of 2.0. The icon, which 2.1
  // did not have, must be back.
  testing::Files want = {{"manifest.json", ManifestOf("2.2")},
                         {"background.js", "// 2.0"},
                         {"icons/a.png", std::string("\x89PNG\0\x01", 6)}};
  for (const bool perFile : {true, false}) {
    SCOPED_TRACE(perFile ? "per file" : "archive");
    // Each route gets a folder and a data folder of its own, so the second run cannot profit from
    // what the first one downloaded.
    const std::string target = m.dir / (perFile ? "ext-files" : "ext-zip");
    testing::Plant(target, {{"manifest.json", ManifestOf("2.1")}, {"background.js", "// 2.1"}});
    manifest::ExtRelease take = *offered;
    // Works on a copy of the release. Without a file list the updater has only the archive left,
    // which forces the other route.
    if (!perFile) take.FileList.reset();
    auto outcomes = apply::UpdateAll(Context(), *client, take,
                                     apply::Plan({target}, take.Version, apply::Reinstall::No,
                                                 consts::IdentityFragment(), file::OS()),
                                     m.dir / (perFile ? "data-files" : "data-zip"), builtInPass());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].Result, state::Verdict::Updated)
        << (outcomes[0].Err ? outcomes[0].Err->text() : "");
    EXPECT_EQ(testing::ContentsWithoutStatus(target), want);
  }
}

// The live check: what an updater would see, item by item.
TEST(Check, ReportsEachItemAndEndsWithTheUpdatersCode) {
  Maker m;
  testing::Signer signer(m.key);
  testing::MemoryHost server;
  const std::string zip = testing::BuildZip(extensionEntries("2.0"));
  const std::string tar = testing::BuildTarGz({{.name = "zorvent-updater", .data = "ELF"}});
  // Signs a document on the spot and serves it with its signature. Calling it again for the same
  // name replaces both, which is how the test moves from one state to the next while the signature
  // stays valid.
  auto publish = [&](const std::string& name, const std::string& doc) {
    server.Serve("zorvent.app", "/downloads/" + name, doc);
    server.Serve("zorvent.app", "/downloads/" + name + ".sig", signer.SignBase64(doc));
  };
  // Takes the digest from the caller so that a wrong one can be signed on purpose. The size is
  // always that of the real archive, so a wrong digest is then the only fault.
  auto latest = [&](const std::string& sha) {
    return R"({"version":"2.0","file":"https://dl.zorvent.app/z.zip","sha256":")" + sha +
           R"(","size":)" + std::to_string(zip.size()) + "}";
  };
  server.Serve("dl.zorvent.app", "/z.zip", zip);
  server.Serve("dl.zorvent.app", "/u.tar.gz", tar);
  publish("latest.json", latest(testing::Sha256Hex(zip)));
  publish(
      "updater.json",
      R"({"version":"1.2.0","files":{"linux-amd64":{"url":"https://dl.zorvent.app/u.tar.gz","sha256":")" +
          testing::Sha256Hex(tar) + R"(","size":)" + std::to_string(tar.size()) + "}}}");
  Env env;
  env.NewClient = [&server] { return manifest::NewClient(server.Options()); };
  env.Keys = m.keys();
  Ran good = tool({"check"}, env);
  EXPECT_EQ(good.code, 0) << good.out;
  EXPECT_NE(good.out.find("latest.json: OK version 2.0"), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("archive https://dl.zorvent.app/z.zip: OK"), std::string::npos);
  EXPECT_NE(good.out.find("updater.json: OK version 1.2.0, 1 builds"), std::string::npos);
  EXPECT_NE(good.out.find("linux-amd64 https://dl.zorvent.app/u.tar.gz: OK"), std::string::npos);

  // Sixty-four letters a have the form of a digest but do not match the archive. The manifest
  // itself still passes; only the line for the archive reports the failure.
  publish("latest.json", latest(std::string(64, 'a')));
  Ran bad = tool({"check"}, env);
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.out.find("archive https://dl.zorvent.app/z.zip: verify: sha256 differs (expected "
                         "aaaa"),
            std::string::npos)
      << bad.out;

  // Expiry and rollout are shown, with a warning a week ahead (the tool's clock
  // is 2025-12-06T05:46:40Z).
  publish(
      "latest.json",
      latest(testing::Sha256Hex(zip))
          .insert(
              1,
              R"("expires":"2025-12-10T00:00:00Z","rollout":{"percent":10,"start":"2025-12-05T05:46:40Z","days":2},)"));
  Ran soon = tool({"check"}, env);
  EXPECT_EQ(soon.code, 0) << soon.out;
  EXPECT_NE(soon.out.find("latest.json: expires 2025-12-10T00:00:00Z\n"
                          "latest.json: warning: expires within 7 days"),
            std::string::npos)
      << soon.out;
  // The rollout began exactly one day before the tool's clock and lasts two days, so half of the
  // way from 10 to 100 has passed: 10 + 90 / 2 = 55.
  EXPECT_NE(soon.out.find("latest.json: rollout 10% from 2025-12-05T05:46:40Z to 100% over 2 "
                          "days, 55% now"),
            std::string::npos)
      << soon.out;
  publish("latest.json",
          latest(testing::Sha256Hex(zip)).insert(1, R"("expires":"2025-12-01T00:00:00Z",)"));
  Ran expired = tool({"check"}, env);
  EXPECT_EQ(expired.code, 2);
  EXPECT_NE(expired.out.find("latest.json: verify: latest.json has expired (expires "
                             "2025-12-01T00:00:00Z)"),
            std::string::npos)
      << expired.out;
  // An expired document is an error, so the milder warning about the coming week must not appear
  // beside it.
  EXPECT_EQ(expired.out.find("expires within 7 days"), std::string::npos) << expired.out;

  // latest.json is still the expired one, which gives 2, while this 503 alone gives 6. With both
  // present the answer is 2. Once latest.json is mended below, the 6 comes through.
  server.On("zorvent.app", "/downloads/updater.json",
            [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  EXPECT_EQ(tool({"check"}, env).code, 2) << "the worse failure wins";
  publish("latest.json", latest(testing::Sha256Hex(zip)));
  Ran busy = tool({"check"}, env);
  EXPECT_EQ(busy.code, 6) << busy.out;

  // A maker who does not ship the updater's own builds publishes no
  // updater.json: said, and no failure unless asked for.
  server.On("zorvent.app", "/downloads/updater.json",
            [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  Ran none = tool({"check"}, env);
  EXPECT_EQ(none.code, 0) << none.out;
  EXPECT_NE(none.out.find("updater.json: not published (optional: only updaters that update "
                          "themselves need it; check --require-updater insists)\n"),
            std::string::npos)
      << none.out;
  // The same server answers as in the run before it. Only the flag turns the missing updater.json
  // from a remark into a failure.
  Ran required = tool({"check", "--require-updater"}, env);
  EXPECT_EQ(required.code, 2) << required.out;
  EXPECT_NE(
      required.out.find("updater.json: verify: https://zorvent.app/downloads/updater.json → 404"),
      std::string::npos)
      << required.out;
}

// Walks through mistakes on the command line and in the files it names. Each must end with its own
// code and say something on the error stream, without printing any part of a private key. The help
// of the verbs listed at the end must succeed.
TEST(BadInput, OneLineAndANonZeroExit) {
  Maker m;
  TempDir dir;
  WriteFile(dir / "not-a-key.pem", "hello");
  WriteFile(dir / "doc.json", "{}");
  // Code 1 is for a command line that cannot be understood, 4 for a file or key that is missing or
  // of the wrong kind, and 2 for content that fails a check. A missing archive thus gives 4, while
  // doc.json offered as an archive can be read but is no zip and gives 2.
  struct Case {
    std::vector<std::string> argv;
    int code;
  } cases[] = {
      {{}, 1},
      {{"launch"}, 1},
      {{"sign", "--colour", "red", dir / "doc.json"}, 1},
      {{"sign", "--key"}, 1},
      {{"sign", "--key", dir / "missing.pem", dir / "doc.json"}, 4},
      {{"sign", "--key", dir / "not-a-key.pem", dir / "doc.json"}, 4},
      {{"sign", dir / "doc.json"}, 4},  // no key at all
      {{"sign", "--key", m.key, dir / "missing.json"}, 4},
      {{"verify", "--pubkey", "short", dir / "doc.json"}, 1},
      {{"pubkey", dir / "not-a-key.pem"}, 4},
      {{"extension", "--key", m.key, "--archive", dir / "missing.zip", "--url", kArchiveURL}, 4},
      {{"extension", "--key", m.key, "--archive", dir / "doc.json", "--url", kArchiveURL}, 2},
      {{"extension", "--archive", dir / "doc.json"}, 1},
      {{"extension-id", "--key", dir / "not-a-key.pem"}, 4},
      {{"extension-id", "--key", m.key}, 4},  // an Ed25519 key is not the extension's
      {{"keygen"}, 1},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    Ran r = tool(c.argv);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find("PRIVATE"), std::string::npos);
  }
  for (const char* verb :
       {"keygen", "pubkey", "sign", "verify", "extension", "updater", "extension-id", "check"}) {
    SCOPED_TRACE(verb);
    Ran r = tool({verb, "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind(std::string("usage: zorvent-release ") + verb, 0), 0u) << r.out;
  }
}

// The toolkit speaks the maker's language, by the updater's own rule: its
// words and the updater's reasons in English unless Korean is asked for.
TEST(Language, TheMakersLanguageForTheToolkitsWordsAndTheUpdatersReasons) {
  Maker m;
  const std::string doc = m.dir / "latest.json";
  WriteFile(doc, R"({"version":"2.0"})");
  ASSERT_EQ(tool({"sign", "--key", m.key, doc}).code, 0);
  // Changes the document after signing, so each verify row below fails for the same reason and
  // only the language of the message differs.
  WriteFile(doc, R"({"version":"2.1"})");
  auto in = [](std::map<std::string, std::string> vars) {
    Env env;
    // Holds vars by value: the returned Env outlives this call, and a reference would point to a
    // parameter that is gone.
    env.Getenv = [vars](std::string_view name) {
      auto it = vars.find(std::string(name));
      return it == vars.end() ? std::string() : it->second;
    };
    return env;
  };
  const Env korean = in({{"LANG", "ko_KR.UTF-8"}});
  // Both variables are set and disagree. The rows using this Env expect English, so the tool's own
  // variable goes before LANG.
  const Env asked = in({{"LANG", "ko_KR.UTF-8"}, {"ZORVENT_UPDATER_LANG", "en"}});
  struct Case {
    std::vector<std::string> argv;
    Env env;
    int code;
    std::string out, err;  // each the beginning of what is said
  } cases[] = {
      {{"--help"}, {}, 0, "usage: zorvent-release <verb> [flags]; verbs:\n", ""},
      {{"-h"}, {}, 0, "usage: zorvent-release <verb> [flags]; verbs:\n", ""},
      {{"-h"}, korean, 0, "사용법: zorvent-release <동사> [플래그]; 동사:\n", ""},
      {{"-h"}, asked, 0, "usage: zorvent-release <verb>", ""},
      {{"publish", "-h"},
       korean,
       0,
       "사용법: zorvent-release publish --site DIR (--to FOLDER | --plan)",
       ""},
      {{"extension", "--help"}, {}, 0, "usage: zorvent-release extension [--key FILE]", ""},
      {{"verify", "--pubkey", m.publicText, doc},
       {},
       2,
       "",
       "zorvent-release verify: verify: the signature does not match\n"},
      {{"verify", "--pubkey", m.publicText, doc},
       korean,
       2,
       "",
       "zorvent-release verify: verify: 서명이 맞지 않음\n"},
      {{"verify", "--pubkey", m.publicText, doc},
       asked,
       2,
       "",
       "zorvent-release verify: verify: the signature does not match\n"},
      {{"keygen"}, korean, 1, "", "zorvent-release keygen: --out FILE 가 필요합니다\n"},
      {{"launch"}, korean, 1, "", "zorvent-release: 알 수 없는 동사 launch\n사용법:"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    Ran r = tool(c.argv, c.env);
    EXPECT_EQ(r.code, c.code) << r.err;
    // Compares only the beginning, so the rows need not repeat whole help texts. Where a row
    // leaves out or err empty, this matches whatever was printed on that stream.
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  // A verb's help in Korean is all Korean words, with the flags as typed.
  Ran help = tool({"extension", "--help"}, korean);
  EXPECT_NE(help.out.find("\n\n아카이브를 업데이터처럼 확인하고"), std::string::npos) << help.out;
}

// Every row of the toolkit's table turns into the other language whole: the
// toolkit's English texts into their Korean ones, the updater's Korean
// details into their English ones, with the values where they were.
TEST(Language, EveryRowOfTheTableRendersIntoTheOtherLanguage) {
  std::size_t rows = 0;
  for (const ui::ToolEntry& e : ui::ToolTable()) {
    SCOPED_TRACE(std::string(e.key));
    // A value's place: "%s", and in the updater's details also "%d", "%q"
    // and "%v" (a value composed there reads the same whichever it was).
    auto place = [](std::string_view t, std::size_t i) {
      return t[i] == '%' && i + 1 < t.size() &&
             std::string_view("sdqv").find(t[i + 1]) != std::string_view::npos;
    };
    auto count = [&place](std::string_view t) {
      std::size_t n = 0;
      for (std::size_t i = 0; i < t.size(); ++i) {
        if (place(t, i)) {
          ++n;
          // Steps over the letter after the percent sign, so that a place of two characters is
          // counted once and the letter is not looked at again.
          ++i;
        }
      }
      return n;
    };
    // Both languages need the same number of places. A value without a place in one of them would
    // be lost in translation, and fill below would run past the end of values.
    ASSERT_EQ(count(e.ko), count(e.en));
    // Help texts are checked only for their language and do not count as rows. They are printed in
    // the language asked for and are not translated from finished messages.
    if (e.key.starts_with("help.")) {
      EXPECT_TRUE(hasHangul(e.ko));
      EXPECT_FALSE(hasHangul(e.en));
      continue;
    }
    std::vector<std::string> values;
    for (std::size_t i = 0; i < count(e.en); ++i) values.push_back("v" + std::to_string(i + 1));
    // Puts v1, v2 and so on into the places in order: "%s in %d" becomes "v1 in v2". Because the
    // values differ, a translation that drops or swaps one is noticed.
    auto fill = [&values, &place](std::string_view t) {
      std::string out;
      std::size_t next = 0;
      for (std::size_t i = 0; i < t.size(); ++i) {
        if (place(t, i)) {
          out += values[next++];
          ++i;
        } else {
          out += t[i];
        }
      }
      return out;
    };
    const std::string ko = fill(e.ko), en = fill(e.en);
    // The direction depends on where a text comes from. The updater's details start out in Korean
    // and are turned into English, while the toolkit's own words start out in English. In both
    // cases, asking for the language a text already has must leave it unchanged.
    if (e.updater) {
      EXPECT_EQ(ui::Said(ui::Lang::En, "verify: " + ko), "verify: " + en);
      EXPECT_EQ(ui::Said(ui::Lang::Ko, "verify: " + ko), "verify: " + ko) << "left as it is";
    } else {
      EXPECT_EQ(ui::Said(ui::Lang::Ko, en), ko);
      EXPECT_EQ(ui::Said(ui::Lang::En, en), en) << "left as it is";
      EXPECT_EQ(ui::Tool(e.key, values), en);
      EXPECT_EQ(ui::ToolIn(ui::Lang::Ko, e.key, values), ko);
    }
    ++rows;
  }
  // Guards against a loop that passes because the table is empty or nearly so.
  EXPECT_GT(rows, 100u);
  // Nested: an updater's detail inside the toolkit's words, both turned.
  const std::string nested =
      ui::Tool("namedBad", {"latest.json", ui::Tool("theArchive"), "https://dl.zorvent.app/z.zip",
                            "verify: " + std::string("허용 안 된 주소 evil.example")});
  // The outer sentence is already English, so only the Korean detail at its end has to change. The
  // prefix "verify: " stays in both languages.
  EXPECT_EQ(ui::Said(ui::Lang::En, nested),
            "latest.json names the archive at https://dl.zorvent.app/z.zip: verify: address not "
            "allowed: evil.example");
  // Now it is the other way round: the sentence and the word for the archive inside it turn
  // Korean, and the detail, Korean from the start, is kept.
  EXPECT_EQ(ui::Said(ui::Lang::Ko, nested),
            "latest.json 에 적힌 아카이브(https://dl.zorvent.app/z.zip): verify: 허용 안 된 주소 "
            "evil.example");
}

// The dist artifact: the same executable gives the same bytes, whatever its
// file's time, and the self-update takes the executable out of it.
TEST(Dist, ReproducibleAndTakenByTheSelfUpdate) {
  TempDir dir;
  std::string tarballs[2];
  for (int i = 0; i < 2; ++i) {
    // The two copies have different names as well as different times, so neither may leave a trace
    // in the tarball.
    const std::string exe = dir / ("exe" + std::to_string(i));
    fs::copy_file(ZORVENT_UPDATER_EXE, exe);
    fs::permissions(exe, fs::perms::owner_all);
    // The second copy is dated one day earlier than the first, a difference that would show in the
    // archive if the file's own time were stored.
    fs::last_write_time(exe, fs::file_time_type::clock::now() - std::chrono::hours(24 * i));
    process::Output o = process::Run(ZORVENT_DIST_SCRIPT, {exe, dir / ("d" + std::to_string(i))});
    ASSERT_FALSE(o.err) << o.combined;
    // The script prints the path of the tarball it made, followed by a newline, which is trimmed
    // so that the text can be used as a path.
    tarballs[i] = std::string(text::TrimSpace(o.combined));
  }
  EXPECT_EQ(fs::path(tarballs[0]).filename(), "zorvent-updater-" + std::string(consts::Version()) +
                                                  "-linux-" + std::string(consts::Arch()) +
                                                  ".tar.gz");
  EXPECT_EQ(ReadFile(tarballs[0]), ReadFile(tarballs[1]));
  const std::string unpacked = dir / "zorvent-updater";
  // Uses the same function as the self-update, with 100 MiB (104857600 bytes) as the limit. A
  // tarball with another layout or program name would fail here and not first on a user's machine.
  ASSERT_TRUE(selfupdate::ExtractExe(tarballs[0], unpacked, 100 << 20, file::OS()).ok());
  // Runs the extracted program, which shows that it came out executable and undamaged, and that it
  // is of the version named in the tarball.
  process::Output v = process::Run(unpacked, {"--version"});
  EXPECT_EQ(v.combined, std::string(consts::Version()) + "\n");
  EXPECT_LT(fs::file_size(unpacked), fs::file_size(ZORVENT_UPDATER_EXE)) << "stripped";
}

}  // namespace
}  // namespace zorvent::release
