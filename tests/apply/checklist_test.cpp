#include <gtest/gtest.h>

#include "apply/extract.h"
#include "apply/files.h"
#include "manifest/filelist.h"
#include "support/matchers.h"

namespace zorvent::apply {
namespace {

using manifest::ListEntry;

const std::string kDigest(64, 'a');

ListEntry file(std::string path) {
  return {.Path = std::move(path), .Size = 1, .Sha256 = kDigest, .Object = kDigest, .Stored = 1};
}

ListEntry dir(std::string path) {
  return {.Path = std::move(path), .Kind = ListEntry::Type::Dir};
}

// What the checks accept and refuse, with either slash and on any system.
TEST(CheckList, Table) {
  const ListEntry manifestFile = file("zorvent-extension/manifest.json");
  struct Case {
    const char* name;
    std::vector<ListEntry> entries;
    const char* want;  // the root, or a piece of the refusal
  } cases[] = {
      {"the usual root",
       {dir("zorvent-extension/"), manifestFile, file("zorvent-extension/a")},
       "zorvent-extension"},
      {"the older root", {file("calderin-extension/manifest.json")}, "calderin-extension"},
      {"both: the first wins",
       {file("calderin-extension/manifest.json"), manifestFile},
       "zorvent-extension"},
      {"backslashes separate", {file("zorvent-extension\\manifest.json")}, "zorvent-extension"},
      {"no manifest", {file("zorvent-extension/a")}, "manifest.json 이 없음"},
      {"a folder named manifest.json",
       {dir("zorvent-extension/manifest.json")},
       "manifest.json 이 없음"},
      {"a parent step", {manifestFile, file("zorvent-extension/../x")}, "위험함"},
      {"a parent step with backslashes",
       {manifestFile, file("zorvent-extension\\..\\x")},
       "위험함"},
      {"a rooted name", {manifestFile, file("/etc/x")}, "위험함"},
      {"a drive", {manifestFile, file("C:\\x")}, "위험함"},
      {"a share", {manifestFile, file("\\\\server\\x")}, "위험함"},
      {"an empty name", {manifestFile, file("")}, "위험함"},
      {"a dot", {manifestFile, dir("./")}, "위험함"},
      {"a link",
       {manifestFile,
        {.Path = "zorvent-extension/l", .Kind = ListEntry::Type::Other, .TypeName = "link"}},
       "파일도 폴더도 아닌"},
      {"a name twice",
       {manifestFile, file("zorvent-extension/a"), file("zorvent-extension//a")},
       "두 번"},
      {"names differing in case",
       {manifestFile, file("zorvent-extension/a"), file("zorvent-extension/A")},
       "대소문자"},
      {"folders differing in case",
       {manifestFile, file("zorvent-extension/d/a"), file("zorvent-extension/D/b")},
       "대소문자"},
      {"non-ASCII case",
       {manifestFile, file("zorvent-extension/É"), file("zorvent-extension/é")},
       "대소문자"},
      {"a name 16 000 folders deep",
       [&] {
         std::string deep = "zorvent-extension";
         for (int i = 0; i < 16000; ++i) deep += "/d";
         return std::vector<ListEntry>{manifestFile, file(deep + "/x.js")};
       }(),
       "zorvent-extension"},
      {"a file used as a folder",
       {manifestFile, file("zorvent-extension/a"), file("zorvent-extension/a/b")},
       "폴더로도"},
      {"a bad digest",
       {manifestFile,
        [] {
          ListEntry e = file("zorvent-extension/a");
          e.Sha256 = "ABC";
          return e;
        }()},
       "항목이 틀림"},
      {"a raw object that is another file",
       {manifestFile,
        [] {
          ListEntry e = file("zorvent-extension/a");
          e.Object = std::string(64, 'b');
          return e;
        }()},
       "항목이 틀림"},
      {"too large unpacked",
       {manifestFile,
        [] {
          ListEntry e = file("zorvent-extension/a");
          e.Size = kUnpackLimit;
          e.Zlib = true;
          return e;
        }()},
       "너무 큼"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = CheckList({.Entries = c.entries});
    if (got.ok()) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_TRUE(got.error().is(Kind::Verify));
      EXPECT_NE(got.error().text().find(c.want), std::string::npos) << got.error().text();
    }
  }
}

// The list's text survives its own encoding, and a list that is not one is
// refused as a verification failure.
TEST(FileList, EncodesAndDecodes) {
  manifest::FileList list{.Entries = {dir("zorvent-extension/"), file("zorvent-extension/\"q\"")}};
  list.Entries[1].Exec = true;
  list.Entries[1].Zlib = true;
  list.Entries[1].Stored = 7;
  auto back = manifest::DecodeFileList(manifest::EncodeFileList(list));
  ASSERT_TRUE(back.ok()) << back.error().text();
  ASSERT_EQ(back->Entries.size(), 2u);
  EXPECT_EQ(back->Entries[0].Kind, ListEntry::Type::Dir);
  const ListEntry& f = back->Entries[1];
  EXPECT_EQ(f.Path, "zorvent-extension/\"q\"");
  EXPECT_EQ(f.Kind, ListEntry::Type::File);
  EXPECT_EQ(f.Size, 1);
  EXPECT_EQ(f.Sha256, kDigest);
  EXPECT_TRUE(f.Exec);
  EXPECT_TRUE(f.Zlib);
  EXPECT_EQ(f.Stored, 7);
  for (const char* bad : {"", "[]", "{\"schema\":2,\"files\":[]}", "{\"schema\":1,\"files\":{}}",
                          "{\"schema\":1,\"files\":[1]}", "{\"schema\":1,\"files\":[]} x"}) {
    EXPECT_THAT(manifest::DecodeFileList(bad), ::zorvent::testing::FailsWith(Kind::Verify)) << bad;
  }
}

}  // namespace
}  // namespace zorvent::apply
