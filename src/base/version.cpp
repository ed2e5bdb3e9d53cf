/*
 * Orders dotted version texts by number. Compare splits both texts at the dots, turns each piece
 * into an integer with pieceValue and lets the first differing pair decide. Every text has a place
 * in the order, since malformed pieces become 0 instead of failing.
 */
#include "base/version.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "base/text.h"

namespace zorvent::version {
namespace {

// A decimal integer with an optional sign; anything else is 0, and values past
// the 64-bit range clamp to its bounds.
std::int64_t pieceValue(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t v = 0;
  // Only digits are left here, so running out of range is the one way this can fail.
  const auto ec = std::from_chars(s.data(), s.data() + s.size(), v).ec;
  constexpr auto kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  if (ec == std::errc::result_out_of_range || v > kMax + (negative ? 1 : 0)) {
    return negative ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
  }
  // The magnitude kMax + 1 is returned apart, because int64_t cannot hold it as a positive number
  // to negate.
  if (negative) return v == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(v);
  return std::int64_t(v);
}

}  // namespace

int Compare(std::string_view a, std::string_view b) {
  auto pa = text::Split(a, '.');
  auto pb = text::Split(b, '.');
  const std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A text with fewer pieces is filled up with zeros, so "1.2" equals "1.2.0".
    std::int64_t x = i < pa.size() ? pieceValue(pa[i]) : 0;
    std::int64_t y = i < pb.size() ? pieceValue(pb[i]) : 0;
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}

}  // namespace zorvent::version
