// Lexical path handling with the running system's separator. Nothing here
// touches the file system.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zorvent::path {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// The shortest equivalent path: repeated separators collapsed, "." pieces
// dropped, ".." resolved against the piece before it where there is one.
// An empty path cleans to ".".
std::string Clean(std::string_view p);

// The non-empty parts joined with the separator and cleaned; "" when every
// part is empty.
std::string Join(std::initializer_list<std::string_view> parts);

// A path that, joined to base, names the same place as target; nothing when
// there is none (one is absolute and the other is not, or base climbs out
// with ".." pieces that target cannot follow).
std::optional<std::string> Rel(std::string_view base, std::string_view target);

// The last element ("." for an empty path).
std::string Base(std::string_view p);

// Everything but the last element, cleaned.
std::string Dir(std::string_view p);

bool IsAbs(std::string_view p);

}  // namespace zorvent::path
