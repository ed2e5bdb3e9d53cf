/*
 * Decodes, encodes, quotes, trims, splits and compares text byte by byte, with no locale and no
 * state beyond constant tables. Quote takes the longest path: DecodeRune reads one character off
 * the front, IsPrint looks it up among the ranges, and AppendRune or appendHex writes it. The
 * functions that return string views give pieces of the caller's text, so that text must outlive
 * them.
 */
#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace zorvent::text {
namespace {

// Both ends belong to the range. IsPrint searches the table by lo, so its rows must stay in
// ascending order and must not overlap.
struct Range {
  char32_t lo, hi;
};

// Characters that do not print: controls, format characters, separators other
// than the ASCII space, surrogates, private use and the noncharacters.
constexpr Range kNonPrint[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},    {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},    {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

bool isSpaceByte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr char kHex[] = "0123456789abcdef";

// Writes the low 4 * digits bits, highest nibble first, with leading zeros: 0xAD in 4 digits gives
// 00ad. Higher bits are dropped, so the caller picks a width that holds v.
void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xF];
}

}  // namespace

// The lead byte fixes the length n, the first bits of the value and min, the smallest value that
// needs that length. Each later byte adds six bits: EA B0 80 starts as 0x0A, becomes 0x2B0 and
// ends as U+AC00. A refusal of non-empty text has size 1, so a caller that drops size bytes still
// moves on; only empty text gives size 0.
Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n;
  char32_t r, min;
  // C0 and C1 could only begin overlong forms, so the two-byte range starts at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < n) return {kRuneError, 1};
  for (std::size_t i = 1; i < n; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // Catches what the lead byte lets through: E0 80 80 gives 0, below 0x800; ED A0 80 gives the
  // surrogate D800; F4 90 80 80 gives 0x110000.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, n};
}

// r is not checked: the caller must pass no surrogate and nothing above 0x10FFFF. Values from
// DecodeRune meet this.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

bool IsPrint(char32_t r) {
  if (r == ' ') return true;
  // Finds the first range that starts after r, so the one before it is the only range that can
  // hold r. For U+00A1 that is 007F to 00A0, which ends too early, so the character prints.
  auto it = std::upper_bound(std::begin(kNonPrint), std::end(kNonPrint), r,
                             [](char32_t v, const Range& g) { return v < g.lo; });
  if (it == std::begin(kNonPrint)) return true;
  --it;
  return r > it->hi;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    Rune rn = DecodeRune(s);
    // A real U+FFFD in the text is three bytes long, so size 1 marks a byte that did not decode.
    // That byte alone is escaped and decoding resumes right after it.
    if (rn.value == kRuneError && rn.size == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[0]), 2);
      s.remove_prefix(1);
      continue;
    }
    char32_t r = rn.value;
    s.remove_prefix(rn.size);
    switch (r) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (IsPrint(r)) {
      AppendRune(out, r);
    } else if (r < ' ' || r == 0x7F) {
      // Two digits are enough up to 0x7F. U+0085 takes the four-digit form below, which keeps it
      // apart from a stray byte 85, written \x85.
      out += "\\x";
      appendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      appendHex(out, r, 4);
    } else {
      out += "\\U";
      appendHex(out, r, 8);
    }
  }
  out += '"';
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  auto isSpaceAt = [](std::string_view t, std::size_t i, std::size_t& len) {
    auto c = static_cast<unsigned char>(t[i]);
    if (isSpaceByte(c)) return len = 1, true;
    // U+0085 and U+00A0 are C2 85 and C2 A0.
    if (c == 0xC2 && i + 1 < t.size()) {
      auto d = static_cast<unsigned char>(t[i + 1]);
      if (d == 0x85 || d == 0xA0) return len = 2, true;
    }
    return false;
  };
  std::size_t len = 0;
  while (!s.empty() && isSpaceAt(s, 0, len)) s.remove_prefix(len);
  // At the back, a two-byte space is tried on the last two bytes, and len must be 2: in "a b" the
  // test matches the plain space with len 1, yet the b has to stay.
  while (!s.empty()) {
    if (isSpaceByte(static_cast<unsigned char>(s.back()))) {
      s.remove_suffix(1);
    } else if (s.size() >= 2 && isSpaceAt(s, s.size() - 2, len) && len == 2) {
      s.remove_suffix(2);
    } else {
      break;
    }
  }
  return s;
}

std::string_view TrimTrailingNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// Only the six ASCII space bytes separate fields; U+0085 and U+00A0, which TrimSpace removes, stay
// inside them.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpaceByte(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t start = i;
    while (i < s.size() && !isSpaceByte(static_cast<unsigned char>(s[i]))) ++i;
    // After trailing white space, start is already at the end of s, and without this test an empty
    // field would be added.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// There is one piece more than there are separators, empty ones included: "1..2" gives "1", "" and
// "2".
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty from would match at start without moving it, and the loop would not end.
  if (from.empty()) return std::string(s);
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start));
    out.append(to);
    // The search goes on behind the match in s, so matches do not overlap and the inserted text is
    // not searched: "aaa" with "aa" turned into "b" gives "ba".
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::int64_t> ParseInt(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first byte it cannot use, so the end check is what refuses "12a". It
  // takes neither a leading space nor a "+".
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view TrimAny(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace zorvent::text
