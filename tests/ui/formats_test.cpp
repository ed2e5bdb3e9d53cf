/*
 * Pins the exact wording of the updater's messages, from filling the places in a text up to whole
 * errors in Korean and English. The details come from a table indexed by an enum, so the tests
 * also check that rows and enum values stay in step. Changing a row's wording breaks the expected
 * strings here, as well as any reader that recognises the composed text.
 */
#include "ui/formats.h"

#include <gtest/gtest.h>

#include <set>
#include <system_error>

#include "support/matchers.h"
#include "ui/messages.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace zorvent::ui {
namespace {

// Arguments are used up from left to right by %s, %d, %v, %w and %q, and %q also quotes and
// escapes. Any other percent sign is plain text and takes no argument: "%x %s" with "a" gives "%x
// a", and "(%d%)" with "5" gives "(5%)". Arguments left over are dropped.
TEST(Formats, FillTakesEachPlaceInOrder) {
  struct Case {
    std::string_view text;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"%s and %d", {"a", "7"}, "a and 7"},
      {"%w: %v", {"verify", "cause"}, "verify: cause"},
      {"zip %q", {"a \"b\"\n"}, "zip \"a \\\"b\\\"\\n\""},
      {"%q", {"한글"}, "\"한글\""},
      {"100% of %s", {"runs"}, "100% of runs"},
      {"(%d%)", {"5"}, "(5%)"},
      {"%s, %s", {"one"}, "one, %s"},  // a place without an argument stays
      {"%x %s", {"a"}, "%x a"},
      {"no places", {"unused"}, "no places"},
      {"ends in %", {"a"}, "ends in %"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(Fill(c.text, c.args), c.want);
  }
}

TEST(Formats, FailuresCarryTheirKindAndText) {
  const Error e = Fail(Kind::Verify, Detail::ZipUnsafe, {"../x"});
  EXPECT_EQ(e.text(), "verify: zip 안 경로가 위험함 \"../x\"");
  EXPECT_TRUE(e.is(Kind::Verify));
  EXPECT_FALSE(e.is(Kind::Network));

  // Without a kind the text gets no leading word, and is() does not match Verify.
  const Error plain = Fail(Detail::NoScheduler, {"plan9"});
  EXPECT_EQ(plain.text(), "자동 업데이트를 지원하지 않는 운영체제 plan9");
  EXPECT_FALSE(plain.is(Kind::Verify));

  // The kind is carried beside the text: Write appears nowhere in the expected string below, yet
  // both it and the permission cause must survive being wrapped by Around.
  const Error inner =
      Error::Os("open", "/b/a.txt", std::make_error_code(std::errc::permission_denied))
          .With(Kind::Write);
  const Error around = Around(inner, Detail::BackupOf, {"a.txt"});
  EXPECT_EQ(around.text(), "백업 a.txt: open /b/a.txt: permission denied");
  EXPECT_TRUE(around.is(Kind::Write));
  EXPECT_TRUE(around.isPermission());
}

// Texts that runs have always written, logs and callers included: each row
// composes to exactly these bytes.
TEST(Formats, RowsComposeTheTextsRunsWrite) {
  // Details nest by composing the inner one first and passing its text as an argument: OthersWrite
  // with "777" becomes the second argument of DataIs, after the quoted folder.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Fail(Kind::Verify, Detail::Redirects).text(), "verify: 넘겨 주기가 너무 많음"},
      {Fail(Kind::Verify, Detail::NotAllowedRedirect, {"evil.example:8443"}).text(),
       "verify: 허용 안 된 주소로 넘겨 줌 evil.example:8443"},
      {Fail(Kind::Verify, Detail::Status, {"zip", "404"}).text(), "verify: zip 주소 응답 404"},
      {Fail(Kind::Verify, Detail::Sha, {"aa", "bb"}).text(),
       "verify: sha256 이 다름(기대 aa, 받은 bb)"},
      {Fail(Kind::Verify, Detail::UnpackFailed, {"a b", "bad crc"}).text(),
       "verify: 풀기 실패 \"a b\": bad crc"},
      {Fail(Kind::Verify, Detail::NotInZip, {"Zorvent Updater.app"}).text(),
       "verify: zip 안에 Zorvent Updater.app 가 없음"},
      {Say(Detail::UnknownArg, {"say \"hi\""}), "알 수 없는 인자 \"say \\\"hi\\\"\""},
      {Say(Detail::NoFolderLog, {"manual", "3"}), "manual code=3 확장 폴더 없음"},
      {Say(Detail::AutoLog, {Say(Detail::AutoLogOff)}), "자동 업데이트 끔"},
      {Say(Detail::RolloutHeld, {"42", "10"}),
       "단계적 배포: 이 설치(bucket 42)는 아직 대상이 아님(10%)"},
      {Say(Detail::DataIs, {"/d", Say(Detail::OthersWrite, {"777"})}),
       "데이터 폴더 \"/d\" 가 다른 사용자도 쓸 수 있음(777)"},
      {Say(Detail::BadBuiltInKey, {"xyz"}), "consts: 잘못된 공개키 xyz"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Formats, OneRowPerDetail) {
  // Values are taken to run from 0 to kLastDetail without gaps. A value added at the end has to
  // become kLastDetail and get its own row, or the count differs.
  EXPECT_EQ(DetailCount(), std::size_t(kLastDetail) + 1);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < DetailCount(); ++i) {
    const DetailEntry& e = DetailOf(Detail(i));
    SCOPED_TRACE(std::string(e.name));
    EXPECT_TRUE(names.insert(e.name).second) << "every name once";
    EXPECT_FALSE(e.text.empty());
    // Fail fills a leading kind word and Around a trailing inner text: a
    // "%w" anywhere else would be filled with the wrong value.
    const auto w = e.text.find("%w");
    // For example, "ab: %w" has 6 characters and its place at 4, so 4 + 2 reaches the end and
    // passes. The second search starts behind the first place and allows no other.
    if (w != std::string_view::npos) {
      EXPECT_TRUE(w == 0 || w + 2 == e.text.size()) << e.text;
      EXPECT_EQ(e.text.find("%w", w + 2), std::string_view::npos) << e.text;
    }
  }
  // The count and the unique names would still hold if two rows were swapped, so a few rows are
  // tied to their enum values by name.
  EXPECT_EQ(DetailOf(Detail::AutoOnOff).name, "autoOnOff");
  EXPECT_EQ(DetailOf(Detail::ZipUnsafe).name, "zipUnsafe") << "rows follow the enum's order";
  EXPECT_EQ(DetailOf(kLastDetail).name, "codesignMacOnly");
}

// The toolkit shows the updater's details in English from the same rows: a
// detail composed by the updater reads in English, its values kept.
TEST(Formats, TheToolkitReadsTheUpdatersDetails) {
  // Said gets only the finished Korean text and has to find the row and its values again. In the
  // Status row the value is itself a detail, so "the file ab12" must be translated inside the
  // outer text while 404 is kept.
  struct Case {
    std::string composed, english;
  } cases[] = {
      {Fail(Kind::Verify, Detail::ZipLink, {"a/b"}).text(),
       "verify: a symbolic link in the zip: \"a/b\""},
      {Fail(Kind::Verify, Detail::NotInTarGz, {"zorvent-updater"}).text(),
       "verify: no zorvent-updater in the tar.gz"},
      {Fail(Kind::Verify, Detail::Status, {Say(Detail::TheFile, {"ab12"}), "404"}).text(),
       "verify: the file ab12: the address answered 404"},
      {Fail(Kind::Verify, Detail::ListCase, {"A", "a"}).text(),
       "verify: names in the file list that differ only in letter case: \"A\", \"a\""},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(Said(Lang::En, c.composed), c.english);
    // Composed texts are already Korean, so asking for Korean must return them unchanged.
    EXPECT_EQ(Said(Lang::Ko, c.composed), c.composed);
  }
}

TEST(Formats, TheCatalogueHoldsTheUsageLineAndTheYesWords) {
  EXPECT_EQ(EntryOf(Msg::Usage).name, "usage");
  EXPECT_EQ(T(Lang::Ko, Msg::Usage), T(Lang::En, Msg::Usage)) << "one line in both languages";
  // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
  // line may change.
  EXPECT_EQ(T(Lang::Ko, Msg::Usage).rfind("사용: zorvent-updater [--background]", 0), 0u);
  // Letter case and surrounding spaces do not matter. ㅛ is what the Y key types on the standard
  // Korean keyboard layout.
  for (std::string_view yes : {"y", "YES", " 네 ", "예", "ㅇ", "ㅛ"}) {
    // The loop variable hides the function of the same name, hence the ui:: in front.
    EXPECT_TRUE(ui::yes(yes)) << yes;
  }
  // The whole answer has to match, so "yes please" is refused, and an empty answer counts as no.
  for (std::string_view no : {"n", "아니요", "", "yes please"}) {
    EXPECT_FALSE(ui::yes(no)) << no;
  }
}

}  // namespace
}  // namespace zorvent::ui
