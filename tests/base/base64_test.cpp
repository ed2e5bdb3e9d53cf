/*
 * Pins down a strict Base64 codec: the decoder skips CR and LF, refuses other stray characters and
 * wrong padding by returning nothing, and the encoder's output must pass back through it
 * unchanged.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace zorvent::base64 {
namespace {

// Empty input decodes to an empty string, which differs from the nullopt of a refusal.
TEST(Base64, StrictStandardDecoding) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"", std::string()},
      {"YQ==", std::string("a")},
      {"YWI=", std::string("ab")},
      {"YWJj", std::string("abc")},
      {"YW\r\nJj", std::string("abc")},
      {"YWJj\n", std::string("abc")},
      {"YQ", std::nullopt},  // fill missing
      {"YQ=", std::nullopt},
      {"Y===", std::nullopt},
      {"YQ==YQ==", std::nullopt},  // fill in the middle
      {"YW Jj", std::nullopt},     // a space inside
      {"YWJj\t", std::nullopt},
      {"YW-j", std::nullopt},  // URL alphabet
      {"YW_j", std::nullopt},
      {"=YWJ", std::nullopt},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(Decode(c.in), c.want) << c.in;
  }
}

TEST(Base64, EncodeRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  // Lengths 0 to 7 reach each remainder modulo 3, so no, one and two padding signs all occur.
  for (std::size_t n = 0; n < 8; ++n) {
    EXPECT_EQ(Decode(Encode(all.substr(0, n))), all.substr(0, n));
  }
  EXPECT_EQ(Decode(Encode(all)), all);
  EXPECT_EQ(Encode("abc"), "YWJj");
  EXPECT_EQ(Encode("a"), "YQ==");
}

}  // namespace
}  // namespace zorvent::base64
