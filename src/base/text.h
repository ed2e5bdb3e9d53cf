// Small text helpers shared by every subsystem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvent::text {

// The text in double quotes with backslash escapes: \" \\ \a \b \f \n \r \t \v,
// \xNN for control bytes and bytes that are not UTF-8, \uNNNN or \UNNNNNNNN for
// characters that do not print. Printable characters, Hangul included, stay.
std::string Quote(std::string_view s);

// White space at both ends removed (space, \t, \n, \v, \f, \r, U+0085, U+00A0).
std::string_view TrimSpace(std::string_view s);

// Every trailing "\n" removed.
std::string_view TrimTrailingNewlines(std::string_view s);

// Split at runs of white space; no empty fields.
std::vector<std::string_view> Fields(std::string_view s);

// Split at every occurrence of sep; an empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view s, char sep);

// Every occurrence of from replaced by to.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// ASCII letters in lower case; every other byte as it is.
std::string ToLowerASCII(std::string_view s);

// A whole decimal integer: an optional "-" and digits, nothing before or
// after; nothing when it is not one or does not fit.
std::optional<std::int64_t> ParseInt(std::string_view s);

// Any of the characters in set removed from both ends.
std::string_view TrimAny(std::string_view s, std::string_view set);

// ASCII letters compared without regard to case.
bool EqualFold(std::string_view a, std::string_view b);

// The lower-case form of a character (one character to one, as Unicode's
// simple case mapping gives it), with no regard to any locale.
char32_t SimpleFold(char32_t r);

// Two UTF-8 texts compared character by character after SimpleFold.
bool EqualFoldUnicode(std::string_view a, std::string_view b);

// The text with every character put through SimpleFold: two texts that
// EqualFoldUnicode calls equal have the same key.
std::u32string FoldUnicode(std::string_view s);

// One decoded UTF-8 character. An invalid or truncated sequence decodes as
// U+FFFD with size 1, as do encoded surrogates and overlong forms.
struct Rune {
  char32_t value;
  std::size_t size;
};
inline constexpr char32_t kRuneError = 0xFFFD;
Rune DecodeRune(std::string_view s);

// Appends the UTF-8 encoding of r.
void AppendRune(std::string& out, char32_t r);

// True when r is a printable character (letters, marks, numbers, punctuation,
// symbols and the ASCII space).
bool IsPrint(char32_t r);

}  // namespace zorvent::text
