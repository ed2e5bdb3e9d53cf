// The updater's own data folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/platform/environment.h"

namespace zorvent::state {

// Reads one environment variable; "" when unset.
using Getenv = env::Getenv;

// The data folder for the operating-system name ("darwin", "windows", other),
// the home folder and the environment. It is not created here.
std::string DataDir(std::string_view os, std::string_view home, const Getenv& getenv);

// Whether the data folder may be trusted by the user numbered user: a full
// path, and, where it is there, a folder of that user's that nobody else may
// write into, holding nothing that belongs to another user, nothing others
// may write and no link. A folder that is not there yet is fine (it is made
// with those modes).
Result<void> CheckDataDir(const std::string& dataDir, std::int64_t user, file::Ops& ops);

}  // namespace zorvent::state
