// The environment of the process on Linux and macOS.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/platform/environment.h"

namespace zorvent::env {

std::string Get(std::string_view name) {
  // The copy supplies the terminating null that getenv needs and a string_view may lack.
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? std::string(v) : std::string();
}

std::string HomeDir() {
  std::string home = Get("HOME");
  if (!home.empty()) return home;
  // A process started without HOME (by cron, or with a cleared environment)
  // still has an account, and the account a home.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "";
}

std::int64_t UserID() {
  return std::int64_t(::getuid());
}

std::string UserName() {
  // The record is in static storage that a later lookup may overwrite, so the name is returned as
  // a copy.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  return "";
}

std::string DisplayLanguage() {
  return "";
}

}  // namespace zorvent::env
