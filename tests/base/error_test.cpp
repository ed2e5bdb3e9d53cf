/*
 * Covers the error value and the Result type that carries it or a success value. An Error holds a
 * text and a set of kinds; wrapping, adding a kind and prefixing each treat those two parts
 * differently. ZV_TRY passes a failed Result up to the caller, and the FailsWith matcher used by
 * other tests is itself tested at the end.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/matchers.h"

namespace zorvent {
namespace {

using ::zorvent::testing::FailsWith;

TEST(Error, WrapCarriesOnlyItsKindAndPrefixesTheWord) {
  Error inner = Error::Wrap(Kind::Network, "timeout");
  // Hands over the text alone, so the Network kind is lost while its word stays in the message.
  Error outer = Error::Wrap(Kind::Verify, inner.text());
  EXPECT_EQ(outer.text(), "verify: network: timeout");
  EXPECT_TRUE(outer.is(Kind::Verify));
  EXPECT_FALSE(outer.is(Kind::Network));
}

TEST(Error, PrefixKeepsKindsAndCause) {
  Error base =
      Error::Os("open", "/x", std::make_error_code(std::errc::permission_denied)).With(Kind::Write);
  // Prefixing changes the text but must keep both the Write kind and the system error code, which
  // isPermission still needs.
  Error e = base.Prefixed("백업 a.txt: ");
  EXPECT_EQ(e.text(), "백업 a.txt: open /x: permission denied");
  EXPECT_TRUE(e.is(Kind::Write));
  EXPECT_TRUE(e.isPermission());
  EXPECT_FALSE(e.isNotExist());
}

TEST(Error, TwoKindsAndBareKinds) {
  // With adds a kind beside the first and does not replace it.
  Error both = Error::Wrap(Kind::Network, "x").With(Kind::Verify);
  EXPECT_TRUE(both.is(Kind::Network));
  EXPECT_TRUE(both.is(Kind::Verify));
  EXPECT_EQ(Error::Of(Kind::Locked).text(), "locked");
  EXPECT_EQ(Error::Of(Kind::NoBackup).text(), "no-backup");
  EXPECT_FALSE(Error::Text("plain").is(Kind::Write));
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 5;
  Result<int> bad = Error::Of(Kind::Write);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  ASSERT_THAT(bad, FailsWith(Kind::Write));
  auto early = [](bool fail) -> Result<void> {
    // With fail set, the macro returns the Verify error from the lambda; otherwise execution goes
    // on to the Write error below, so the kind shows which path ran.
    ZV_TRY(fail ? Result<void>(Error::Of(Kind::Verify)) : Ok());
    return Error::Of(Kind::Write);
  };
  EXPECT_TRUE(early(true).error().is(Kind::Verify));
  EXPECT_TRUE(early(false).error().is(Kind::Write));
}

TEST(Result, TryUnwrapsValuesAndReturnsErrors) {
  auto twice = [](Result<std::string> in) -> Result<std::string> {
    std::string s = ZV_TRY(std::move(in));
    return s + s;
  };
  EXPECT_EQ(*twice(std::string("ab")), "abab");
  EXPECT_THAT(twice(Error::Of(Kind::Network)), FailsWith(Kind::Network));
  auto owned = [](Result<std::unique_ptr<int>> in) -> Result<int> {
    // A unique_ptr cannot be copied, so this compiles only if the macro moves the value out.
    std::unique_ptr<int> p = ZV_TRY(std::move(in));
    return *p + 1;
  };
  EXPECT_EQ(*owned(std::make_unique<int>(41)), 42);
}

TEST(FailsWith, TellsKindsApartAndRefusesSuccess) {
  using ::testing::Not;
  const Result<void> write = Error::Wrap(Kind::Write, "w");
  EXPECT_THAT(write, FailsWith(Kind::Write));
  EXPECT_THAT(write, Not(FailsWith(Kind::Verify)));
  EXPECT_THAT(Ok(), Not(FailsWith(Kind::Write)));
  EXPECT_THAT(Result<int>(3), Not(FailsWith(Kind::Write)));
}

}  // namespace
}  // namespace zorvent
