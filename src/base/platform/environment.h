// What the process was started with and by whom: environment variables, the
// user, the home folder, the user's display language and (on Windows) the
// arguments. One implementation file per system (environment_posix.cpp,
// environment_win32.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvent::env {

// How a part reads the environment: Get, or a test's own table.
using Getenv = std::function<std::string(std::string_view)>;

// The value of an environment variable; empty when it is not set.
std::string Get(std::string_view name);

// The user's home folder: $HOME, else the account's home in the system's
// user database; on Windows %USERPROFILE%. Empty when unknown.
std::string HomeDir();

// The user this process runs as: a numeric identity (the uid; 0 where the
// system has none) and the login name (empty when unknown).
std::int64_t UserID();
std::string UserName();

// The language the user reads the system in, as a locale name ("ko-KR"):
// Windows' display language; empty on systems that keep none apart from the
// environment.
std::string DisplayLanguage();

#if defined(_WIN32)
// The program's arguments after its name, from the UTF-16 form Windows hands
// to wmain, as UTF-8.
std::vector<std::string> WideArguments(int argc, wchar_t** argv);
#endif

}  // namespace zorvent::env
