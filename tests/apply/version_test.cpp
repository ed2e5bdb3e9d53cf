/*
 * Checks the path from an installed folder to an action. ReadVersion takes the manifest's version
 * and whether the folder is ours, CompareVersions orders two version texts, and Decide turns these
 * findings, the latest version and the reinstall choice into an Action. Each step has a table of
 * its own, so a failing row points at one step. The manifests are real files in temporary folders,
 * and the fragment that marks a folder as ours is passed in by the caller.
 */
#include "apply/version.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "consts/consts.h"
#include "support/matchers.h"
#include "support/tempdir.h"

namespace zorvent::apply {
namespace {

using testing::TempDir;
using testing::WriteFile;

const std::string kFragment(consts::IdentityFragment());

TEST(Action, TextForms) {
  EXPECT_EQ(String(Action::Update), "update");
  EXPECT_EQ(String(Action::UpToDate), "up-to-date");
  EXPECT_EQ(String(Action::Newer), "newer");
  EXPECT_EQ(String(Action::NotZorvent), "not-zorvent");
}

TEST(ReadVersion, Manifests) {
  // The fragment counts wherever it stands in the text: under another key, inside a longer value,
  // in an array, or in text that is not JSON. Its first 45 characters alone do not. Without it the
  // version stays empty, even when the manifest has one.
  struct Case {
    std::string content;
    std::string version;
    bool zorvent;
  } cases[] = {
      {R"({"version":"2.3.0","key":")" + kFragment + R"("})", "2.3.0", true},
      {"\xEF\xBB\xBF{\"version\":\"2.3.0\",\"key\":\"x" + kFragment + "y\"}", "2.3.0", true},
      {R"({"version":"2.3.0","key":"somebody else"})", "", false},
      {R"({"version": "2.3.0", "key": ")" + kFragment + R"(", })", "", true},  // not JSON
      {R"({"name":"no version", "k":")" + kFragment + R"("})", "", true},
      {R"({"Version":"1.9", "k":")" + kFragment + R"("})", "1.9", true},
      {R"({"version":3, "k":")" + kFragment + R"("})", "", true},
      {"[\"" + kFragment + "\"]", "", true},
      {"\xEF\xBB\xBF", "", false},
      {kFragment.substr(0, 45), "", false},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    TempDir dir;
    WriteFile(dir / "manifest.json", c.content);
    auto got = ReadVersion(dir.path(), consts::IdentityFragment(), file::OS());
    // Content that cannot be parsed is still a successful read with empty fields; a missing
    // manifest is a failure.
    ASSERT_TRUE(got.ok()) << c.content;
    EXPECT_EQ(got->version, c.version) << c.content;
    EXPECT_EQ(got->zorvent, c.zorvent) << c.content;
  }
}

// Which folders are ours is the fragment the caller gives, not one the
// function knows: another build's fragment makes another build's folders ours.
TEST(ReadVersion, OursByTheFragmentGiven) {
  TempDir dir;
  WriteFile(dir / "manifest.json", R"({"version":"2.3.0","key":"another build's identity"})");
  auto theirs = ReadVersion(dir.path(), "another build's identity", file::OS());
  ASSERT_TRUE(theirs.ok());
  EXPECT_TRUE(theirs->zorvent);
  EXPECT_EQ(theirs->version, "2.3.0");
  auto ours = ReadVersion(dir.path(), kFragment, file::OS());
  ASSERT_TRUE(ours.ok());
  EXPECT_FALSE(ours->zorvent);
}

TEST(ReadVersion, MissingManifestIsTheReadError) {
  TempDir dir;
  auto got = ReadVersion(dir.path(), consts::IdentityFragment(), file::OS());
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().isNotExist());
}

TEST(CompareVersions, Table) {
  constexpr auto kMax = "9223372036854775807";
  // Parts are compared as numbers, so 1.10 is above 1.9, and missing parts count as 0. A part that
  // is not a whole number counts as 0 too: in "1.2.3-beta" the third part becomes 0, which is
  // below 3, so want is -1.
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"1.2.3-beta", "1.2.3", -1},
      {"abc", "0", 0},
      {"", "0.0", 0},
      {"", "0.1", -1},
      {"2", "10", -1},
      {"+1.-1", "1", -1},
      {"1. 2", "1.0", 0},
      {"99999999999999999999", kMax, 0},  // clamps to the 64-bit bound
      {"-99999999999999999999", "-9223372036854775808", 0},
      {"99999999999999999999.1", kMax, 1},
      {"1.2.3.4.5", "1.2.3.4", 1},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, so every row also tests the opposite order.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(Decide, Table) {
  // A folder that is not ours is left alone even with Reinstall::Yes. For ours, Yes gives Update
  // whatever the versions say. An empty installed version compares as 0, so 0.1 is an update.
  struct Case {
    const char* installed;
    bool zorvent;
    const char* latest;
    Reinstall force;
    Action want;
  } cases[] = {
      {"1.0", true, "1.1", Reinstall::No, Action::Update},
      {"1.1", true, "1.1.0", Reinstall::No, Action::UpToDate},
      {"1.2", true, "1.1", Reinstall::No, Action::Newer},
      {"1.2", true, "1.1", Reinstall::Yes, Action::Update},
      {"1.1", true, "1.1", Reinstall::Yes, Action::Update},
      {"1.0", false, "1.1", Reinstall::No, Action::NotZorvent},
      {"1.0", false, "1.1", Reinstall::Yes, Action::NotZorvent},
      {"", true, "0.1", Reinstall::No, Action::Update},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(Decide(c.installed, c.zorvent, c.latest, c.force), c.want)
        << c.installed << " " << c.zorvent << " " << c.latest << " " << (c.force == Reinstall::Yes);
  }
}

}  // namespace
}  // namespace zorvent::apply
