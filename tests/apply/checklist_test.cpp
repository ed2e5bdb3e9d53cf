/*
 * Checks what a release's file list must satisfy before it is applied, and how that list is
 * written and read as JSON. Three small builders make valid entries, and the tests then spoil one
 * property at a time. CheckList gets hand-built entries and answers with the root folder or a
 * Verify error, while the FileList tests send entries through EncodeFileList and DecodeFileList
 * and compare what returns. The last test also reads an encoded entry with a plain field reader
 * that has no patches member, so the written format has to stay readable that way.
 */
#include <gtest/gtest.h>

#include "apply/extract.h"
#include "apply/files.h"
#include "base/json.h"
#include "manifest/filelist.h"
#include "support/matchers.h"

namespace zorvent::apply {
namespace {

using manifest::ListEntry;

// Has the form of a SHA-256 digest, 64 hex digits, without being computed from content; these
// tests compare digests only as text.
const std::string kDigest(64, 'a');

// A raw entry: Object equals Sha256 and Stored equals Size, because the stored bytes are the file
// itself. A case that changes one of a pair has to change the other or set Zlib, unless the
// mismatch is what it tests.
ListEntry file(std::string path) {
  return {.Path = std::move(path), .Size = 1, .Sha256 = kDigest, .Object = kDigest, .Stored = 1};
}

// A file with patches from these contents, each of 5 bytes.
ListEntry patched(std::vector<std::string> from) {
  // The patches' own digest, all 'c', differs from the entry's all-'a' digest, and the sources
  // come from the caller, so a case can make a source bad, repeated or equal to the file itself.
  ListEntry e = file("zorvent-extension/p");
  e.Stored = 9;
  e.Zlib = true;
  for (std::string& f : from) e.Patches.push_back({std::move(f), std::string(64, 'c'), 5});
  return e;
}

// Size and the digests keep their defaults, since a folder has no content to describe.
ListEntry dir(std::string path) {
  return {.Path = std::move(path), .Kind = ListEntry::Type::Dir};
}

// What the checks accept and refuse, with either slash and on any system.
TEST(CheckList, Table) {
  // Put into nearly every refusal case so that a missing manifest cannot be the reason for the
  // refusal.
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
         // The name grows to 17 + 2 * 16000 = 32017 characters before "/x.js". It must be
         // accepted, so a check that recursed once per folder, or kept a copy of every parent path
         // (about 256 million characters), would be strained here.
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
          // Still a well-formed digest, so only its disagreement with Sha256 in a raw entry can
          // cause the refusal.
          ListEntry e = file("zorvent-extension/a");
          e.Object = std::string(64, 'b');
          return e;
        }()},
       "항목이 틀림"},
      {"patches from two contents",
       {manifestFile, patched({std::string(64, 'b'), std::string(64, 'd')})},
       "zorvent-extension"},
      {"a patch from a bad digest", {manifestFile, patched({"b"})}, "패치가 틀림"},
      {"a patch from the file itself", {manifestFile, patched({kDigest})}, "패치가 틀림"},
      {"two patches from one content",
       {manifestFile, patched({std::string(64, 'b'), std::string(64, 'b')})},
       "패치가 틀림"},
      {"an empty patch",
       {manifestFile,
        [] {
          ListEntry e = patched({std::string(64, 'b')});
          e.Patches[0].Stored = 0;
          return e;
        }()},
       "패치가 틀림"},
      {"a patch of a bad digest",
       {manifestFile,
        [] {
          // The source digest is valid here; only the digest of the patch's own bytes is spoiled.
          ListEntry e = patched({std::string(64, 'b')});
          e.Patches[0].Sha256 = "c";
          return e;
        }()},
       "패치가 틀림"},
      {"too large unpacked",
       {manifestFile,
        [] {
          // This entry alone equals the limit, and the manifest's 1 byte brings the list to
          // kUnpackLimit + 1. Zlib allows Stored to stay at 1 beside so large a Size.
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
      // A case meant to be refused fails here when it is accepted, because no root equals a piece
      // of a refusal message.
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
  // These three members are moved off the values file() gives, so one lost in encoding shows up
  // below. The quotes in the path test escaping in the same way.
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
  // In turn: no text, not an object, another schema number, files that is not an array, an item
  // that is not an object, and text after the end.
  for (const char* bad : {"", "[]", "{\"schema\":2,\"files\":[]}", "{\"schema\":1,\"files\":{}}",
                          "{\"schema\":1,\"files\":[1]}", "{\"schema\":1,\"files\":[]} x"}) {
    EXPECT_THAT(manifest::DecodeFileList(bad), ::zorvent::testing::FailsWith(Kind::Verify)) << bad;
  }
}

// A list without patches is written as before patches existed, byte for
// byte; one with patches carries them through its own encoding.
TEST(FileList, PatchesAreAnAddedMemberOnly) {
  ListEntry f = file("zorvent-extension/a");
  f.Zlib = true;
  // The folder is written with its path and type alone, and the file has no patches member at all,
  // not even an empty one.
  EXPECT_EQ(manifest::EncodeFileList({.Entries = {dir("zorvent-extension/"), f}}),
            "{\"schema\":1,\"files\":[\n"
            "{\"path\":\"zorvent-extension/\",\"type\":\"dir\"},\n"
            "{\"path\":\"zorvent-extension/a\",\"type\":\"file\",\"size\":1,\"sha256\":\"" +
                kDigest + "\",\"exec\":false,\"object\":\"" + kDigest +
                "\",\"stored\":1,\"zlib\":true}\n"
                "]}\n");
  ListEntry p = patched({std::string(64, 'b'), std::string(64, 'd')});
  p.TypeName = "file";  // as a decoded entry names its type
  const std::string text = manifest::EncodeFileList({.Entries = {p}});
  auto back = manifest::DecodeFileList(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  ASSERT_EQ(back->Entries.size(), 1u);
  EXPECT_EQ(back->Entries[0], p);
  EXPECT_EQ(manifest::PatchName(std::string(64, 'b'), kDigest),
            std::string(64, 'b') + "-" + kDigest);
  for (const char* bad :
       {"{\"patches\":{}}", "{\"patches\":[1]}", "{\"patches\":[{\"stored\":\"x\"}]}"}) {
    // Parsing has to succeed first, so that the refusal below comes from DecodeEntry and not from
    // broken JSON.
    auto v = json::Parse(bad, json::Trailing::Reject);
    ASSERT_TRUE(v.ok());
    EXPECT_FALSE(manifest::DecodeEntry(*v).ok()) << bad;
  }

  // The rules updaters before patches read an entry with: its eight members,
  // whatever else it holds passed over. A list with patches reads the same
  // there as without them.
  auto v = json::Parse(text, json::Trailing::Reject);
  ASSERT_TRUE(v.ok());
  // Points into v, so v must outlive it; the loop binds members by reference for the same reason.
  const json::Value* files = nullptr;
  for (const auto& [name, member] : v->members) {
    if (name == "files") files = &member;
  }
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->items.size(), 1u);
  ListEntry old;
  json::Fields fields;
  // Each call ties a member name to a field of old, which decode fills later. Kind is not among
  // them and keeps its default, as it does in p, so the final comparison still holds.
  fields.text("path", old.Path)
      .text("type", old.TypeName)
      .int64("size", old.Size)
      .text("sha256", old.Sha256)
      .boolean("exec", old.Exec)
      .text("object", old.Object)
      .int64("stored", old.Stored)
      .boolean("zlib", old.Zlib);
  ASSERT_TRUE(fields.decode(files->items[0]).ok());
  ListEntry without = p;
  without.Patches.clear();
  EXPECT_EQ(old, without);
}

}  // namespace
}  // namespace zorvent::apply
