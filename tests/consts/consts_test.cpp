/*
 * Checks that the built-in public keys decode to 32 bytes and that decoding a list of key texts
 * reports the text it rejects, or nothing when all are good.
 */
#include "consts/consts.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace zorvent::consts {
namespace {

TEST(Consts, BuiltInKeysDecode) {
  ASSERT_EQ(Keys().size(), consts::PublicKeyTexts().size());
  for (const auto& k : Keys()) EXPECT_EQ(k.size(), 32u);
  EXPECT_EQ(BaseURL(), "https://zorvent.app");
  EXPECT_EQ(ApexDomain(), "zorvent.app");
}

TEST(Consts, BadKeyTextIsNamed) {
  const std::string good(consts::PublicKeyTexts()[0]);
  struct Case {
    std::vector<std::string> texts;
    std::optional<std::string> bad;
  } cases[] = {
      {{good, good}, std::nullopt},
      {{good, "AAAA"}, "AAAA"},                          // 3 bytes
      {{"not base64!"}, "not base64!"},                  // outside the alphabet
      {{good.substr(0, 43)}, good.substr(0, 43)},        // fill missing
      {{"-_" + good.substr(2)}, "-_" + good.substr(2)},  // URL alphabet
  };
  // 32 bytes take 44 base64 characters including one fill character, so cutting a good text to 43
  // removes exactly the fill.
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    auto d = DecodeKeys(std::vector<std::string_view>(c.texts.begin(), c.texts.end()));
    EXPECT_EQ(d.bad, c.bad);
  }
}

}  // namespace
}  // namespace zorvent::consts
