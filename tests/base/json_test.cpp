/*
 * Tests a JSON reader that is lenient about names and strict about syntax and value types, and the
 * quoting used for output. DecodeRecord matches a document against a list of named fields and
 * writes into the caller's variables, while Parse gives the whole tree. The Trailing argument
 * decides whether text after the first value is an error.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace zorvent::json {
namespace {

struct Rec {
  std::string name;
  std::int64_t size = 0;
  bool flag = false;
  std::vector<std::string> notes;
};

// The list refers to the members of r, which receive the decoded values, so r must outlive the
// decoding.
Fields fieldsOf(Rec& r) {
  Fields f;
  f.text("name", r.name).int64("size", r.size).boolean("flag", r.flag).texts("notes", r.notes);
  return f;
}

// Names match in any letter case and the last match wins. Unknown members are skipped, and null
// leaves a field at its default, though a null inside a list still counts as an element. A broken
// byte becomes U+FFFD.
TEST(LenientRecord, AcceptedDocuments) {
  struct Case {
    const char* doc;
    std::string name;
    std::int64_t size;
    bool flag;
    std::size_t notes;
  } cases[] = {
      {R"({"name":"a","size":5,"flag":true,"notes":["x","y"]})", "a", 5, true, 2},
      {R"({"NAME":"a","Size":-5,"FLAG":false})", "a", -5, false, 0},
      {R"({"name":"first","Name":"second"})", "second", 0, false, 0},
      {R"({"name":null,"size":null,"flag":null,"notes":null})", "", 0, false, 0},
      {R"({"other":[1,{"deep":true}],"name":"b"})", "b", 0, false, 0},
      {"null", "", 0, false, 0},
      {R"({"size":9223372036854775807})", "", INT64_MAX, false, 0},
      {R"({"size":-9223372036854775808})", "", INT64_MIN, false, 0},
      {"{\"name\":\"a\xff\"}", "a\xef\xbf\xbd", 0, false, 0},
      {R"({"notes":["a",null]})", "", 0, false, 2},
      {R"({"name":"\u003c\u00e9"})", "<\xc3\xa9", 0, false, 0},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    // A fresh record per row, so a field the document leaves out shows its default and not the
    // previous row's value.
    Rec r;
    auto res = DecodeRecord(c.doc, Trailing::Reject, fieldsOf(r));
    ASSERT_TRUE(res.ok()) << c.doc << ": " << res.error().text();
    EXPECT_EQ(r.name, c.name) << c.doc;
    EXPECT_EQ(r.size, c.size) << c.doc;
    EXPECT_EQ(r.flag, c.flag) << c.doc;
    EXPECT_EQ(r.notes.size(), c.notes) << c.doc;
  }
}

// An integer field accepts plain integer notation alone: 5.0 and 1e3 are refused although their
// values are whole, as are numbers one beyond either 64-bit bound.
TEST(LenientRecord, UnreadableDocuments) {
  const char* cases[] = {
      "",
      "   ",
      "{",
      R"({"name":5})",
      R"({"size":"5"})",
      R"({"size":5.0})",
      R"({"size":1e3})",
      R"({"size":9223372036854775808})",
      R"({"size":-9223372036854775809})",
      R"({"flag":"true"})",
      R"({"notes":"x"})",
      R"({"notes":[1]})",
      R"([1,2])",
      R"("text")",
      R"({"name":"a"} trailing)",
      R"({"name":"a",})",
      "{\"name\":\"a\x01\"}",
  };
  for (const char* doc : cases) {
    Rec r;
    auto res = DecodeRecord(doc, Trailing::Reject, fieldsOf(r));
    EXPECT_FALSE(res.ok()) << doc;
    // EXPECT_FALSE does not stop the test, so this guard keeps error() from being called on a
    // success.
    if (!res.ok()) {
      EXPECT_FALSE(res.error().text().empty()) << doc;
    }
  }
}

TEST(Parse, NestedMembersKeepTheirNames) {
  auto v = Parse(R"({"a":{"x":1,"y":{"z":[{"k":2}]}},"b":[3],"c":4})", Trailing::Reject);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].name, "a");
  EXPECT_EQ(v->members[0].value.members[1].name, "y");
  EXPECT_EQ(v->members[0].value.members[1].value.members[0].name, "z");
  EXPECT_EQ(v->members[1].name, "b");
  EXPECT_EQ(v->members[2].name, "c");
  EXPECT_EQ(v->members[2].value.u, 4u);
}

TEST(LenientRecord, TrailingDataIgnoredWhenAsked) {
  Rec r;
  ASSERT_TRUE(
      DecodeRecord(R"({"name":"a"} {"name":"b"} junk)", Trailing::Ignore, fieldsOf(r)).ok());
  EXPECT_EQ(r.name, "a");
}

TEST(LenientRecord, DeepNestingIsRefusedNotCrashed) {
  // Enough open brackets to exhaust the stack of a parser that recurses without a limit; the 5000
  // closed levels below must still be accepted.
  std::string deep(200000, '[');
  Rec r;
  EXPECT_FALSE(DecodeRecord(deep, Trailing::Reject, fieldsOf(r)).ok());
  std::string closed = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_TRUE(Parse(closed, Trailing::Reject).ok());
}

TEST(QuoteString, EscapesForTheStatusFile) {
  EXPECT_EQ(QuoteString("<a&b>"), R"("\u003ca\u0026b\u003e")");
  EXPECT_EQ(QuoteString("\"\\\n\r\t\b\f"), R"("\"\\\n\r\t\b\f")");
  EXPECT_EQ(QuoteString(std::string("\x00\x1f\x7f", 3)), "\"\\u0000\\u001f\x7f\"");
  EXPECT_EQ(QuoteString("\xe2\x80\xa8\xe2\x80\xa9"), R"("\u2028\u2029")");
  EXPECT_EQ(QuoteString("x\xffy\xc3"), R"("x\ufffdy\ufffd")");
  EXPECT_EQ(QuoteString("한글 é"), "\"한글 é\"");
}

}  // namespace
}  // namespace zorvent::json
