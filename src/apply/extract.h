// Safe unpacking of the downloaded extension archive into the work area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"

namespace zorvent::apply {

// All file entries together may unpack to at most this many bytes.
inline constexpr std::int64_t kUnpackLimit = 157286400;

// The folders an archive may hold the extension in, in the order they are
// looked for: the first with a manifest.json file is the release root.
inline constexpr const char* kTopFolders[] = {"zorvent-extension", "calderin-extension"};

// Unpacks the ZIP archive into dest and returns the extension's root folder
// inside it ("zorvent-extension", else "calderin-extension"). Names that
// could escape dest and link entries are refused before anything is written
// for them. Every file and folder is made through ops.
Result<std::string> Extract(const std::string& archive, const std::string& dest, file::Ops& ops);

// Whether an entry name is refused: empty, rooted, with a ":" or a ".." piece
// (backslashes count as separators).
bool badName(std::string_view name);

}  // namespace zorvent::apply
