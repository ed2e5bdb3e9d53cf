#include "base/error.h"

#include <gtest/gtest.h>

namespace zorvent {
namespace {

TEST(Error, WrapCarriesOnlyItsKindAndPrefixesTheWord) {
  Error inner = Error::Wrap(Kind::Network, "timeout");
  Error outer = Error::Wrap(Kind::Verify, inner.text());
  EXPECT_EQ(outer.text(), "verify: network: timeout");
  EXPECT_TRUE(outer.is(Kind::Verify));
  EXPECT_FALSE(outer.is(Kind::Network));
}

TEST(Error, PrefixKeepsKindsAndCause) {
  Error base =
      Error::Os("open", "/x", std::make_error_code(std::errc::permission_denied)).With(Kind::Write);
  Error e = base.Prefixed("백업 a.txt: ");
  EXPECT_EQ(e.text(), "백업 a.txt: open /x: permission denied");
  EXPECT_TRUE(e.is(Kind::Write));
  EXPECT_TRUE(e.isPermission());
  EXPECT_FALSE(e.isNotExist());
}

TEST(Error, TwoKindsAndBareKinds) {
  Error both = Error::Wrap(Kind::Network, "x").With(Kind::Verify);
  EXPECT_TRUE(both.is(Kind::Network));
  EXPECT_TRUE(both.is(Kind::Verify));
  EXPECT_EQ(Error::Of(Kind::Locked).text(), "locked");
  EXPECT_EQ(Error::Of(Kind::NoBackup).text(), "되돌릴 백업이 없습니다");
  EXPECT_FALSE(Error::Text("plain").is(Kind::Write));
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 5;
  Result<int> bad = Error::Of(Kind::Write);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().is(Kind::Write));
  auto early = [](bool fail) -> Result<void> {
    ZV_TRY(fail ? Result<void>(Error::Of(Kind::Verify)) : Ok());
    return Error::Of(Kind::Write);
  };
  EXPECT_TRUE(early(true).error().is(Kind::Verify));
  EXPECT_TRUE(early(false).error().is(Kind::Write));
}

}  // namespace
}  // namespace zorvent
