#include "release/listdelta.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/digest.h"
#include "base/json.h"
#include "manifest/listdelta.h"
#include "manifest/manifest.h"
#include "release/make.h"

namespace zorvent::release {
namespace {

using manifest::FileList;
using manifest::ListEntry;

ListEntry file(const std::string& name, const std::string& content) {
  const std::string sha = digest::Sha256Hex(content);
  return {.Path = "zorvent-extension/" + name,
          .TypeName = "file",
          .Size = std::int64_t(content.size()),
          .Sha256 = sha,
          .Object = sha,
          .Stored = std::int64_t(content.size())};
}

ListEntry dir(const std::string& name) {
  return {.Path = "zorvent-extension/" + name, .Kind = ListEntry::Type::Dir, .TypeName = "dir"};
}

FileList listOf(std::vector<ListEntry> entries) {
  return FileList{.Entries = std::move(entries)};
}

// The list's text is what it was: one entry a line, members in their order.
TEST(ListText, EntriesKeepTheirBytes) {
  ListEntry zipped = file("a.js", "aaaa");
  zipped.Zlib = true;
  zipped.Object = std::string(64, 'b');
  zipped.Stored = 3;
  zipped.Exec = true;
  const std::string text = manifest::EncodeFileList(listOf({dir("lib/"), zipped}));
  EXPECT_EQ(text,
            "{\"schema\":1,\"files\":[\n"
            "{\"path\":\"zorvent-extension/lib/\",\"type\":\"dir\"},\n"
            "{\"path\":\"zorvent-extension/a.js\",\"type\":\"file\",\"size\":4,\"sha256\":\"" +
                zipped.Sha256 + "\",\"exec\":true,\"object\":\"" + zipped.Object +
                "\",\"stored\":3,\"zlib\":true}\n"
                "]}\n");
  auto back = manifest::DecodeFileList(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(manifest::EncodeFileList(*back), text);
}

// A delta made between two lists gives the new list's text exactly from the
// earlier list, in as few edits as the change needs.
TEST(ListDelta, MadeAndAppliedGivesTheNewList) {
  const ListEntry a = file("a.js", "a"), b = file("b.js", "b"), c = file("c.js", "c"),
                  d = file("d.js", "d"), m1 = file("manifest.json", "1"),
                  m2 = file("manifest.json", "2");
  struct Case {
    const char* name;
    FileList base, next;
    std::size_t edits;  // how many the change takes
  } cases[] = {
      {"the same", listOf({m1, a, b}), listOf({m1, a, b}), 0},
      {"one changed", listOf({m1, a, b}), listOf({m2, a, b}), 1},
      {"two apart changed", listOf({a, m1, b, c}), listOf({a, m2, b, d}), 2},
      {"added first, last and between", listOf({a, c}), listOf({m1, a, b, c, d}), 3},
      {"removed", listOf({m1, a, b, c}), listOf({m1, c}), 1},
      {"moved", listOf({m1, a, b, c}), listOf({m1, b, c, a}), 2},
      {"all different", listOf({a, b}), listOf({c, d, m1}), 1},
      {"from nothing", listOf({}), listOf({dir("x/"), a}), 1},
      {"to nothing", listOf({m1, a}), listOf({}), 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto delta = MakeListDelta(k.base, k.next);
    ASSERT_TRUE(delta.has_value());
    EXPECT_EQ(delta->Edits.size(), k.edits);
    // Through its text, as an updater reads it.
    auto read = manifest::DecodeListDelta(manifest::EncodeListDelta(*delta));
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(read->Edits, delta->Edits);
    const std::string baseText = manifest::EncodeFileList(k.base);
    auto text = manifest::ApplyListDelta(*read, k.base, manifest::TextDigest(baseText));
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(*text, manifest::EncodeFileList(k.next));
  }
  // More differing entries than allowed: no delta.
  EXPECT_FALSE(MakeListDelta(listOf({a, b}), listOf({c, d}), 3).has_value());
}

// A delta is refused unless it is for the list it is applied to, its edits
// lie in order within that list, and it gives the list it names; a text that
// is not a delta is refused as it is read. Members it does not know are
// passed over, in the delta and in its entries.
TEST(ListDelta, RefusesWhatIsNotForTheListOrNotTheNewList) {
  const FileList base = listOf({file("manifest.json", "1"), file("a.js", "a")});
  const std::string baseDigest = manifest::TextDigest(manifest::EncodeFileList(base));
  const FileList next = listOf({file("manifest.json", "2"), file("a.js", "a")});
  const manifest::ListDelta good = *MakeListDelta(base, next);
  struct Case {
    const char* name;
    std::function<void(manifest::ListDelta&)> spoil;
  } applied[] = {
      {"made for another list", [](manifest::ListDelta& d) { d.Base = std::string(64, '0'); }},
      {"naming another list", [](manifest::ListDelta& d) { d.Text = std::string(64, '0'); }},
      {"an edit past the end", [](manifest::ListDelta& d) { d.Edits[0].At = 3; }},
      {"dropping past the end", [](manifest::ListDelta& d) { d.Edits[0].Drop = 3; }},
      {"a negative drop", [](manifest::ListDelta& d) { d.Edits[0].Drop = -1; }},
      {"edits out of order",
       [](manifest::ListDelta& d) { d.Edits.push_back({.At = 0, .Drop = 0}); }},
      {"an entry changed", [](manifest::ListDelta& d) { d.Edits[0].Files[0].Size += 1; }},
  };
  for (const auto& c : applied) {
    SCOPED_TRACE(c.name);
    manifest::ListDelta d = good;
    c.spoil(d);
    auto text = manifest::ApplyListDelta(d, base, baseDigest);
    ASSERT_FALSE(text.ok());
    EXPECT_TRUE(text.error().is(Kind::Verify));
  }
  for (const char* text : {
           "",
           "[]",
           "{\"schema\":2,\"edits\":[]}",
           "{\"schema\":1,\"edits\":{}}",
           "{\"schema\":1,\"edits\":[1]}",
           "{\"schema\":1,\"edits\":[{\"at\":\"0\"}]}",
           "{\"schema\":1,\"edits\":[{\"at\":0,\"files\":[7]}]}",
           "{\"schema\":1,\"edits\":[{\"at\":0,\"files\":[{\"size\":\"1\"}]}]} ",
           "{\"schema\":1,\"edits\":[]} trailing",
       }) {
    SCOPED_TRACE(text);
    auto d = manifest::DecodeListDelta(text);
    ASSERT_FALSE(d.ok());
    EXPECT_TRUE(d.error().is(Kind::Verify));
  }
  std::string extended = manifest::EncodeListDelta(good);
  extended.insert(extended.find("\"path\""), "\"patch\":{\"from\":\"x\"},");
  extended.insert(1, "\"later\":[1,2],");
  auto read = manifest::DecodeListDelta(extended);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_TRUE(manifest::ApplyListDelta(*read, base, baseDigest).ok());
}

// The manifest names the deltas inside the list's reference, where an
// updater that does not know them reads the reference as before; deltas it
// cannot read leave the manifest readable, as if there were none.
TEST(ListDelta, TheManifestNamesThemBesideTheList) {
  manifest::ExtRelease r{.Version = "2.0",
                         .File = "https://dl.zorvent.app/downloads/z.zip",
                         .Sha256 = std::string(64, 'a'),
                         .Size = 1000};
  r.FileList = manifest::Asset{.URL = "https://dl.zorvent.app/downloads/files/list-x",
                               .Sha256 = std::string(64, 'b'),
                               .Size = 40000};
  r.ListDeltas = std::vector<manifest::DeltaRef>{
      {.From = std::string(16, 'c'), .Sha256 = std::string(64, 'd'), .Size = 900, .Changed = 5},
      {.From = std::string(16, 'e'), .Sha256 = std::string(64, 'f'), .Size = 1900, .Changed = 0},
      {.From = std::string(16, '1'), .Changed = 70000}};  // the figures alone
  const std::string doc = EncodeExt(r);
  manifest::ExtRelease back;
  ASSERT_TRUE(manifest::Decode(doc, back).ok());
  ASSERT_TRUE(back.ListDeltas.has_value());
  ASSERT_EQ(back.ListDeltas->size(), 3u);
  EXPECT_EQ((*back.ListDeltas)[1].Sha256, std::string(64, 'f'));
  EXPECT_EQ((*back.ListDeltas)[0].Changed, 5);
  EXPECT_TRUE((*back.ListDeltas)[1].Published());
  EXPECT_FALSE((*back.ListDeltas)[2].Published());
  EXPECT_EQ((*back.ListDeltas)[2].Changed, 70000);
  EXPECT_EQ(doc.find("\"sha256\": \"\""), std::string::npos) << doc;
  // The reference as a reader of url, sha256 and size alone takes it.
  manifest::Asset plain;
  json::Fields ref;
  ref.text("url", plain.URL).text("sha256", plain.Sha256).int64("size", plain.Size);
  json::Fields top;
  top.custom("fileList", [&ref](const json::Value& v) { return ref.decode(v); });
  ASSERT_TRUE(json::DecodeRecord(doc, json::Trailing::Ignore, top).ok());
  EXPECT_EQ(plain.URL, r.FileList->URL);
  EXPECT_EQ(plain.Sha256, r.FileList->Sha256);
  EXPECT_EQ(plain.Size, r.FileList->Size);
  // None published yet: still a site that publishes them.
  r.ListDeltas.emplace();
  ASSERT_TRUE(manifest::Decode(EncodeExt(r), back).ok());
  EXPECT_TRUE(back.ListDeltas.has_value() && back.ListDeltas->empty());
  r.ListDeltas.reset();
  ASSERT_TRUE(manifest::Decode(EncodeExt(r), back).ok());
  EXPECT_FALSE(back.ListDeltas.has_value());
  for (const char* deltas : {"7", "[7]",
                             "[{\"from\":\"cc\",\"sha256\":\"" /*short*/ "\"}]",
                             "[{\"from\":\"cccccccccccccccc\",\"sha256\":\"dd\",\"size\":1}]",
                             "[{\"from\":\"cccccccccccccccc\",\"size\":5}]",
                             "[{\"from\":\"cccccccccccccccc\",\"changed\":-1}]",
                             "[{\"from\":\"cccccccccccccccc\",\"sha256\":\"" /*64*/
                             "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
                             "\",\"size\":0}]"}) {
    SCOPED_TRACE(deltas);
    const std::string bad =
        "{\"version\":\"2.0\",\"fileList\":{\"url\":\"u\",\"sha256\":\"s\",\"size\":1,"
        "\"deltas\":" +
        std::string(deltas) + "}}";
    manifest::ExtRelease got;
    ASSERT_TRUE(manifest::Decode(bad, got).ok());
    ASSERT_TRUE(got.FileList.has_value());
    EXPECT_EQ(got.FileList->URL, "u");
    EXPECT_FALSE(got.ListDeltas.has_value());
  }
}

}  // namespace
}  // namespace zorvent::release
