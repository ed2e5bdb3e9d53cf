// Taking back a bad release: its users keep a version the updater counts as
// newer than any older release, so the older content goes out again under a
// version higher than the bad one.
#pragma once

#include <string>

#include "base/error.h"

namespace zorvent::release {

// The next version after v: its last number one higher ("1.5" -> "1.6",
// "2.0.9" -> "2.0.10"); an error when v does not end in a number.
Result<std::string> NextVersion(const std::string& v);

// Writes to a new ZIP at dest the entries of the archive at src, as they
// are, except that zorvent-extension/manifest.json carries version instead
// of its own. Gives the version the source carried.
Result<std::string> Reversioned(const std::string& src, const std::string& dest,
                                const std::string& version);

}  // namespace zorvent::release
