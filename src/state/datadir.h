// The updater's own data folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/platform/environment.h"

namespace zorvent::state {

// Reads one environment variable; "" when unset.
using Getenv = env::Getenv;

// The data folder for the operating-system name ("darwin", "windows", other),
// the home folder and the environment. It is not created here.
std::string DataDir(std::string_view os, std::string_view home, const Getenv& getenv);

}  // namespace zorvent::state
