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

// Where an entry of an archive or of a file list lies under the folder it is
// unpacked into: the parts of its name (a backslash separates them too)
// joined by "/", without empty and "." parts; "." for the folder itself.
// Empty for a refused name, one that could lie outside that folder: empty,
// rooted, with a ":" or a ".." part. Extraction, the check of a file list and
// the trees a per-file update builds all place entries by this one rule.
std::string EntryPlace(std::string_view stored);

}  // namespace zorvent::apply
