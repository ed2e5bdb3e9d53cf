/*
 * Tests the small text helpers: quoting for messages, trimming and splitting, comparison without
 * regard to letter case, and integer parsing. Splitting returns views into the input, so that
 * input must outlive the result; the literals used here do.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "support/matchers.h"

namespace zorvent::text {
namespace {

TEST(Quote, EscapesLikeTheGoQuotingForm) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"a.txt", R"("a.txt")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"한글 폴더", "\"한글 폴더\""},
      {"bad\xff", R"("bad\xff")"},
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use, plane 15
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // a real U+FFFD prints
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},    // an encoded surrogate is not UTF-8
      {"../evil", R"("../evil")"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
  }
}

TEST(Text, TrimFieldsSplit) {
  EXPECT_EQ(TrimSpace(" \t\r\n abc \n"), "abc");
  // The bytes are the UTF-8 forms of U+00A0 and U+0085, so trimming has to work on characters
  // beyond ASCII.
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xc2\x85"), "x");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimTrailingNewlines("a\nb\n\n"), "a\nb");
  // Fields drops empty pieces, whereas Split keeps them: "1..2" gives three parts, and an empty
  // text gives one empty part.
  EXPECT_EQ(Fields("  12  34\t\n5 "), (std::vector<std::string_view>{"12", "34", "5"}));
  EXPECT_TRUE(Fields(" \n ").empty());
  EXPECT_EQ(Split("", '.'), (std::vector<std::string_view>{""}));
  EXPECT_EQ(Split("1..2", '.'), (std::vector<std::string_view>{"1", "", "2"}));
  EXPECT_EQ(ReplaceAll("a\nb\nc", "\n", " / "), "a / b / c");
  EXPECT_TRUE(EqualFold("AutoUpdate", "autoupdate"));
  EXPECT_FALSE(EqualFold("schema", "schem"));
}

// Letter case of paths on macOS and Windows, judged without any locale.
TEST(SimpleFold, Table) {
  struct Case {
    char32_t in, want;
  } cases[] = {
      {U'A', U'a'},
      {U'z', U'z'},
      {U'Ä', U'ä'},
      {U'Ÿ', U'ÿ'},
      {U'Ā', U'ā'},
      {U'ā', U'ā'},
      {U'Σ', U'σ'},
      {U'Ж', U'ж'},
      {U'Ａ', U'ａ'},
      {U'Ⅻ', U'ⅻ'},
      {U'한', U'한'},
      {U'1', U'1'},
      {char32_t(0x10400), char32_t(0x10428)},  // Deseret, beyond the first plane
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    // Compared as integers so that a failure prints code points.
    EXPECT_EQ(std::uint32_t(SimpleFold(c.in)), std::uint32_t(c.want));
  }
  // Folding applies to both sides, one character at a time, so mixed case on either side matches;
  // a longer text with an equal beginning does not.
  EXPECT_TRUE(EqualFoldUnicode("ÄÖ/Ǆx", "äö/ǆX"));
  EXPECT_FALSE(EqualFoldUnicode("ÄÖ", "äöü"));
  EXPECT_FALSE(EqualFoldUnicode("a", "b"));
}

// The lowest value fits although its digits without the sign do not, so the sign has to be taken
// into account before the range is judged. A leading plus, spaces and any leftover characters are
// refused.
TEST(Text, ParseIntTakesOnlyAWholeDecimalInteger) {
  struct Case {
    std::string_view in;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},  // does not fit
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(ParseInt(c.in), c.want);
  }
}

}  // namespace
}  // namespace zorvent::text
