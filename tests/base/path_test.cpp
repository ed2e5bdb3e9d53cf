/*
 * Checks path handling that works on the text alone, so none of the paths need to exist. Join
 * builds on the same clean-up as Clean, and Rel finds the way from one path to another or reports
 * that there is none.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace zorvent::path {
namespace {

// In a/b/../../../c two of the ".." cancel b and a and the third stays, giving ../c. At the root
// an extra ".." is dropped.
TEST(Path, Clean) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"", "."},
      {"a/b/", "a/b"},
      {"a//b", "a/b"},
      {"./a/./b", "a/b"},
      {"a/../..", ".."},
      {"/../a", "/a"},
      {"a/b/../../../c", "../c"},
      {"/", "/"},
      {"//x//", "/x"},
      {"../../a", "../../a"},
      {"a/..", "."},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(Clean(c.in), c.want) << c.in;
  }
}

TEST(Path, JoinDropsEmptyPartsAndCleans) {
  EXPECT_EQ(Join({"", ".local", "share"}), ".local/share");
  EXPECT_EQ(Join({"/home/u/", "x/", "../y"}), "/home/u/y");
  EXPECT_EQ(Join({"", ""}), "");
  // A later part can climb above the first, so a joined path is no proof of lying under it.
  EXPECT_EQ(Join({"/dest", "../../etc/passwd"}), "/etc/passwd");
}

// Whole elements are compared, not characters: /destination is not inside /dest. Mixing absolute
// and relative paths gives no result, nor does leaving ../a for b, which would need the current
// folder's name.
TEST(Path, Rel) {
  struct Case {
    const char *base, *target, *want;  // want nullptr: no relative path
  } cases[] = {
      {"/a/b", "/a/b/c/d", "c/d"},
      {"/a/b", "/a/b", "."},
      {"/a/b", "/a", ".."},
      {"/a/b", "/a/c", "../c"},
      {"/a/b", "/etc", "../../etc"},
      {"a", "/a", nullptr},
      {"../a", "b", nullptr},
      {".", "a/b", "a/b"},
      {"/", "/x", "x"},
      {"/dest", "/destination", "../destination"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    auto got = Rel(c.base, c.target);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.base << " " << c.target;
    } else {
      ASSERT_TRUE(got.has_value()) << c.base << " " << c.target;
      EXPECT_EQ(*got, c.want) << c.base << " " << c.target;
    }
  }
}

TEST(Path, BaseAndDir) {
  EXPECT_EQ(Base("/a/b/"), "b");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Dir("/a/b"), "/a");
  EXPECT_EQ(Dir("b"), ".");
  EXPECT_EQ(Dir("/b"), "/");
}

}  // namespace
}  // namespace zorvent::path
