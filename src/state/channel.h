// The release channel a person opted into: a name kept in the data folder,
// so that later runs (scheduled ones too) fetch that channel's release
// beside the default one. No file means the default channel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"

namespace zorvent::state {

inline constexpr const char* kChannelFile = "channel";
// The name that means the default channel; it is never kept.
inline constexpr std::string_view kStableChannel = "stable";

// Whether name may name a channel: 1 to 32 of a-z, 0-9 and "-", beginning
// and ending with a letter or a digit. The name becomes part of a URL path
// and of nothing else, so nothing wider is taken.
bool ValidChannel(std::string_view name);

// The kept channel: nothing for the default one (no file). A file that
// cannot be read or holds no valid name is an error, never a channel.
Result<std::optional<std::string>> ReadChannel(const std::string& dataDir, file::Ops& ops);

// Keeps name as the channel of later runs, readable by its owner alone and
// replaced in one step; "stable" removes the file, as if never chosen.
Result<void> WriteChannel(const std::string& dataDir, std::string_view name, file::Ops& ops);

}  // namespace zorvent::state
