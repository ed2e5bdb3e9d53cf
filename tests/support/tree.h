// Folders of files as plain maps, for setting up and comparing extension
// folders in the engine's tests.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zorvent::testing {

// Relative path → content.
using Files = std::map<std::string, std::string>;

// Writes every file below root, creating folders.
void Plant(const std::string& root, const Files& files);

// Every plain file below root (links not followed) with its content.
Files Contents(const std::string& root);

// The same, without the folder's status file.
Files ContentsWithoutStatus(const std::string& root);

// The entries of the update log in a data folder, without their time stamps.
std::vector<std::string> LogEntries(const std::string& dataDir);

// An extension "manifest.json" of this version, carrying the build's identity
// fragment unless ours is false.
std::string ManifestOf(const std::string& version, bool ours = true);

}  // namespace zorvent::testing
