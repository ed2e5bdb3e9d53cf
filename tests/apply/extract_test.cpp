/*
 * Builds small ZIP archives entry by entry, unpacks each into a nested temporary folder and checks
 * three things: the result, the error text and what is on disk afterwards. Most tests go through
 * Fixture, which writes the archive and calls Extract; the rest call Extract themselves because
 * they need an archive that is damaged, absent or measured first. EntryPlace, the mapping from a
 * stored name to a place below the destination, gets a table of its own. Error texts are compared
 * literally, so rewording a message in the extraction code means changing it here too.
 */
#include "apply/extract.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.h"
#include "base/platform/fs.h"
#include "base/text.h"
#include "support/matchers.h"
#include "support/tempdir.h"
#include "support/zip.h"

namespace zorvent::apply {
namespace {

using ::zorvent::testing::FailsWith;

using testing::Dir;
using testing::Exists;
using testing::File;
using testing::Link;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteZip;
using testing::Zeros;
using testing::ZipEntry;

const std::string kManifest = R"({"version":"1.0"})";

// Every path below root, relative with forward slashes, sorted.
std::vector<std::string> tree(const std::string& root) {
  // The directory iterator promises no order, so the list is sorted to keep results the same from
  // run to run. It does not descend into linked folders; a link is listed as itself.
  std::vector<std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
    out.push_back(std::filesystem::relative(e.path(), root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An archive in a/ and its destination a/b/out, so that an escape of up to
// three levels would still land inside the test's folder, where it is seen.
struct Fixture {
  // Must stay the first member: the initialisers of zip and dest below use it, and members are
  // initialised in declaration order.
  TempDir dir;
  std::string zip = dir / "a/archive.zip";
  std::string dest = dir / "a/b/out";

  // Leaves dest uncreated, so a test can tell from its existence whether Extract got as far as
  // writing.
  Result<std::string> extract(const std::vector<ZipEntry>& entries) {
    WriteZip(zip, entries);
    return Extract(zip, dest, file::OS());
  }
  // Paths outside the destination: only the archive and the folders above dest.
  void expectNothingOutside() {
    for (const auto& p : tree(dir.path())) {
      // rfind from position 0 matches only a prefix. An entry "../evil" that got through would
      // land at a/b/evil, fail this match and be reported; "../../evil" would show up as a/evil.
      if (p.rfind("a/b/out", 0) == 0) continue;
      EXPECT_TRUE(p == "a" || p == "a/b" || p == "a/archive.zip") << "escaped: " << p;
    }
  }
};

// A ".." step is refused rather than resolved: "a/.." would come out as the destination itself,
// yet it is expected to fail, while "./" gives ".". Dots inside a longer name, as in "..." or
// "a..b", are ordinary characters. Backslashes count as separators, and a colon is refused even
// where it is no drive prefix ("a:b").
TEST(EntryPlace, Table) {
  struct Case {
    const char* stored;
    const char* place;  // empty: refused
  } cases[] = {
      {"../evil", ""},
      {"a/../../evil", ""},
      {"/etc/passwd", ""},
      {"\\evil", ""},
      {"C:evil", ""},
      {"C:\\evil", ""},
      {"a\\..\\..\\evil", ""},
      {"", ""},
      {"a/..", ""},
      {"..", ""},
      {"a:b", ""},
      {"./a", "a"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/", "a"},
      {"a\\b", "a/b"},
      {"./", "."},
      {"...", "..."},
      {"a..b/..c", "a..b/..c"},
      {"한글/파일", "한글/파일"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(EntryPlace(c.stored), c.place) << c.stored;
  }
}

TEST(Extract, RefusesDangerousNamesBeforeWritingThem) {
  // The ZIP reader reports backslashes as slashes; the name is shown as the
  // archive stores it.
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"../evil", "../evil"},
      {"../../evil", "../../evil"},
      {"zorvent-extension/../../../evil", "zorvent-extension/../../../evil"},
      {"/evil", "/evil"},
      {"\\evil", "\\evil"},
      {"\\evil.txt", "\\evil.txt"},
      {"C:evil", "C:evil"},
      {"C:\\evil", "C:\\evil"},
      {"..\\evil", "..\\evil"},
      {"a\\..\\..\\b", "a\\..\\..\\b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    Fixture f;
    // The valid manifest comes first, so the refusal can only be about the second entry and not
    // about a missing manifest.
    auto r = f.extract({File("zorvent-extension/manifest.json", kManifest), File(c.name, "boom")});
    ASSERT_THAT(r, FailsWith(Kind::Verify)) << c.name;
    EXPECT_EQ(r.error().text(), "verify: zip 안 경로가 위험함 " + text::Quote(c.shown));
    f.expectNothingOutside();
  }
}

TEST(Extract, AcceptsDotAndDoubleSlashNames) {
  Fixture f;
  auto r = f.extract({File("./zorvent-extension/manifest.json", kManifest),
                      File("zorvent-extension//js/app.js", "js")});
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The root is recognised after the name is normalised: "./zorvent-extension" still counts as the
  // top folder, and the returned path carries no "./".
  EXPECT_EQ(*r, path::Clean(f.dest + "/zorvent-extension"));
  EXPECT_EQ(ReadFile(f.dest + "/zorvent-extension/js/app.js"), "js");
}

TEST(Extract, RefusesLinksEvenWhenTheyPointInside) {
  // An absolute target, one that climbs out and one that names a sibling file in the archive: the
  // entry is refused for being a link, wherever it points.
  for (std::string target : {"/etc/passwd", "../../../x", "manifest.json"}) {
    Fixture f;
    auto r = f.extract({File("zorvent-extension/manifest.json", kManifest),
                        Link("zorvent-extension/link", target)});
    ASSERT_FALSE(r.ok()) << target;
    EXPECT_EQ(r.error().text(), "verify: zip 안 심볼릭 링크 \"zorvent-extension/link\"");
    EXPECT_FALSE(Exists(f.dest + "/zorvent-extension/link"));
    f.expectNothingOutside();
  }
  Fixture f;
  auto r = f.extract(
      {File("zorvent-extension/manifest.json", kManifest), Link("zorvent-extension\\link", "x")});
  ASSERT_FALSE(r.ok());
  // The message quotes the stored name, so its single backslash appears doubled; the four in this
  // literal are two characters.
  EXPECT_EQ(r.error().text(), "verify: zip 안 심볼릭 링크 \"zorvent-extension\\\\link\"");
}

TEST(Extract, UnpackedSizeLimit) {
  // 100 MiB, used to split the limit over two entries so that the sum is tested and not one file's
  // size. It has to stay below kUnpackLimit, or the unsigned subtraction below wraps round.
  constexpr std::uint64_t kFirst = 100u << 20;
  {
    Fixture f;
    // With an empty manifest the total is 0 + kFirst + (kUnpackLimit - kFirst), exactly the limit,
    // which is still allowed. Success here also shows that Extract asks only for the manifest's
    // presence, not for valid content.
    auto r = f.extract({File("zorvent-extension/manifest.json", ""),
                        Zeros("zorvent-extension/a.bin", kFirst),
                        Zeros("zorvent-extension/b.bin", kUnpackLimit - kFirst)});
    ASSERT_TRUE(r.ok()) << r.error().text();
    auto st = file::Stat(f.dest + "/zorvent-extension/b.bin");
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(std::uint64_t(st->size), kUnpackLimit - kFirst);
  }
  {
    Fixture f;
    // One byte of manifest makes the total kUnpackLimit + 1, the smallest sum that must fail.
    auto r = f.extract({File("zorvent-extension/manifest.json", "x"),
                        Zeros("zorvent-extension/a.bin", kFirst),
                        Zeros("zorvent-extension/b.bin", kUnpackLimit - kFirst)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "verify: 풀린 크기가 너무 큼");
  }
}

TEST(Extract, BombIsCountedOnDecompressedBytes) {
  Fixture f;
  const std::uint64_t huge = std::uint64_t(kUnpackLimit) * 2;
  // Written without the fixture's extract so that the archive can be measured before it is
  // unpacked.
  WriteZip(f.zip, {Zeros("zorvent-extension/bomb.bin", huge)});
  auto zs = file::Stat(f.zip);
  ASSERT_TRUE(zs.ok());
  EXPECT_LT(zs->size, 1 << 20) << "the bomb should be small on the wire";
  auto r = Extract(f.zip, f.dest, file::OS());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "verify: 풀린 크기가 너무 큼");
  // A failed extraction leaves its partial file behind. Its size shows that unpacking stopped at
  // the first byte over the limit, although the entry holds twice as much.
  auto st = file::Stat(f.dest + "/zorvent-extension/bomb.bin");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->size, kUnpackLimit + 1) << "never more than the limit plus one byte";
}

TEST(Extract, DamagedEntries) {
  {
    Fixture f;
    ZipEntry bad = File("zorvent-extension/app.js", std::string(5000, 'j'));
    bad.badCrc = true;
    auto r = f.extract({File("zorvent-extension/manifest.json", kManifest), bad});
    ASSERT_THAT(r, FailsWith(Kind::Verify));
    // Only the start is compared, since what follows the colon is the detail of the failure.
    EXPECT_EQ(r.error().text().rfind("verify: 풀기 실패 \"zorvent-extension/app.js\": ", 0), 0u)
        << r.error().text();
  }
  {
    Fixture f;
    ZipEntry odd = File("zorvent-extension/app.js", "data");
    odd.method = 99;
    auto r = f.extract({File("zorvent-extension/manifest.json", kManifest), odd});
    ASSERT_THAT(r, FailsWith(Kind::Verify));
    // This entry has to fail before unpacking starts, so the message must differ from the
    // unpacking failure above and no output file may exist.
    EXPECT_EQ(r.error().text().find("풀기 실패"), std::string::npos) << r.error().text();
    EXPECT_FALSE(Exists(f.dest + "/zorvent-extension/app.js")) << "no file for an unreadable entry";
  }
}

TEST(Extract, NotAZipCreatesNothing) {
  for (std::string content :
       {std::string("just some text"), std::string(), std::string("PK\x03\x04")}) {
    // The last content is a local file header's signature with nothing after it, so a check of the
    // leading bytes alone would take it for a ZIP. The archive has to be opened before dest is
    // created, or the last expectation fails.
    Fixture f;
    WriteFile(f.zip, content);
    auto r = Extract(f.zip, f.dest, file::OS());
    ASSERT_THAT(r, FailsWith(Kind::Verify));
    EXPECT_EQ(r.error().text().rfind("verify: zip 을 열지 못함: ", 0), 0u) << r.error().text();
    EXPECT_FALSE(Exists(f.dest));
  }
  // The reader does not take an archive without entries for a ZIP file.
  Fixture empty;
  auto r = empty.extract({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("verify: zip 을 열지 못함: ", 0), 0u);
  EXPECT_FALSE(Exists(empty.dest));
  // Here no archive is written at all; only the failure and the absent dest are checked, not the
  // message.
  Fixture missing;
  EXPECT_FALSE(Extract(missing.zip, missing.dest, file::OS()).ok());
  EXPECT_FALSE(Exists(missing.dest));
}

TEST(Extract, TopFolders) {
  // Two top folders are accepted, and zorvent-extension wins even when the other comes first in
  // the archive. The manifest must be a file directly inside one of them: a folder of that name,
  // another top folder or a manifest at the archive's root all give this one message.
  const std::string missing = "verify: zip 안에 zorvent-extension/manifest.json 이 없음";
  struct Case {
    std::vector<ZipEntry> entries;
    std::string want;  // a folder below dest, or the error text
  } cases[] = {
      {{File("calderin-extension/manifest.json", kManifest),
        File("zorvent-extension/manifest.json", kManifest)},
       "zorvent-extension"},
      {{File("calderin-extension/manifest.json", kManifest)}, "calderin-extension"},
      {{Dir("zorvent-extension/"), Dir("zorvent-extension/manifest.json/"),
        File("zorvent-extension/manifest.json/x", "x")},
       missing},
      {{File("other/manifest.json", kManifest)}, missing},
      {{File("manifest.json", kManifest)}, missing},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    Fixture f;
    auto r = f.extract(c.entries);
    // want serves both outcomes: equal to the error text it means a refusal, otherwise it is the
    // folder expected below dest.
    if (c.want == missing) {
      ASSERT_FALSE(r.ok()) << c.want;
      EXPECT_EQ(r.error().text(), missing);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(*r, path::Clean(f.dest + "/" + c.want));
    }
  }
}

TEST(Extract, DeepFilesWithoutFolderEntriesAndOtherNames) {
  Fixture f;
  // No entry exists for a/ or a/b/, so extraction has to create the parents itself, while empty/
  // exists only through its own folder entry.
  auto r = f.extract({File("zorvent-extension/manifest.json", kManifest),
                      File("zorvent-extension/a/b/deep.txt", "deep"),
                      File("zorvent-extension/이미지/아이콘.png", "png"),
                      Dir("zorvent-extension/empty/")});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(ReadFile(*r + "/a/b/deep.txt"), "deep");
  EXPECT_EQ(ReadFile(*r + "/이미지/아이콘.png"), "png");
  auto empty = file::Stat(*r + "/empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->type, file::Type::Directory);
  auto deep = file::Stat(*r + "/a/b/deep.txt");
  ASSERT_TRUE(deep.ok());
  // The mask drops the file type bits; 0666 without write for group and others is 0644.
  EXPECT_EQ(deep->mode & 0777, 0666u & ~0022u);
}

// Names flagged as UTF-8 are taken as stored whatever the process's locale
// (tests run in the "C" locale, where the archive library cannot show them);
// a flagged name that is not UTF-8 is no name, and is refused.
TEST(Extract, UTF8NamesWithoutALocale) {
  Fixture f;
  auto r = f.extract({File("zorvent-extension/manifest.json", kManifest),
                      File("zorvent-extension/로케일/없음.txt", "ok")});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(ReadFile(*r + "/로케일/없음.txt"), "ok");

  Fixture bad;
  // The byte 0xff cannot occur in UTF-8. The dot after it also ends the hex escape, which would
  // otherwise swallow further hex digits. In the message the byte appears as the four characters
  // \xff.
  auto refused = bad.extract({File("zorvent-extension/manifest.json", kManifest),
                              File("zorvent-extension/\xff.txt", "x")});
  EXPECT_THAT(refused, FailsWith(Kind::Verify));
  EXPECT_EQ(refused.error().text(), "verify: zip 안 경로가 위험함 \"zorvent-extension/\\xff.txt\"");
  bad.expectNothingOutside();
}

}  // namespace
}  // namespace zorvent::apply
