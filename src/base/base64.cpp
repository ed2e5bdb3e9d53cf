/*
 * Converts between bytes and base64 text by packing three bytes, or four six-bit values, into the
 * low 24 bits of an integer and shifting the pieces out, highest first. Decode gives nothing at
 * all once a group is bad, so callers never get partial output.
 */
#include "base/base64.h"

#include <cstdint>

namespace zorvent::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean += c;
  }
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    const bool last = i + 4 == clean.size();
    int pad = 0;
    // Fill counts only in the last group; elsewhere "=" reaches valueOf and is refused. For
    // "QQ==", pad is 2 and Q is 16, so group becomes 0x410000 and only the byte 0x41 is written.
    if (last && clean[i + 3] == '=') pad = clean[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      int v = k >= 4 - pad ? 0 : valueOf(clean[i + std::size_t(k)]);
      if (v < 0) return std::nullopt;
      group = (group << 6) | std::uint32_t(v);
    }
    out += char((group >> 16) & 0xFF);
    if (pad < 2) out += char((group >> 8) & 0xFF);
    if (pad < 1) out += char(group & 0xFF);
  }
  return out;
}

std::string Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the casts through uint8_t, a byte of 0x80 or more could sign-extend over its
    // neighbours.
    std::uint32_t g = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                      (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out += kAlphabet[(g >> (6 * k)) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t g = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) g |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(g >> 18) & 63];
    out += kAlphabet[(g >> 12) & 63];
    out += rest == 2 ? kAlphabet[(g >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace zorvent::base64
