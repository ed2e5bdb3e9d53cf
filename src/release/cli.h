// zorvent-release: the maker's side of the updater, on the command line.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "base/platform/environment.h"
#include "manifest/client.h"
#include "ui/messages.h"

namespace zorvent::release {

// What a run of the tool may reach.
struct Env {
  env::Getenv Getenv;
  // The clock every verb reads; the caller's, no default.
  std::function<std::chrono::system_clock::time_point()> Now;
  // The pause before `check` asks for a mismatched pair again; the caller's,
  // no default.
  std::function<void(std::chrono::milliseconds)> Sleep;
  // The client of `check`; a real one when empty.
  std::function<std::unique_ptr<manifest::Client>()> NewClient;
  // The keys version 1 of the key sets holds (the build's: the entry point
  // gives them), which every verb that reads or signs under a key set
  // starts from; no default.
  std::vector<std::string> Keys;
  // The maker's language; the updater's rule (ZORVENT_UPDATER_LANG, the
  // system's language, the locale variables) decides when empty.
  std::optional<ui::Lang> Lang;
};

// Runs one verb (argv without the program name); returns the exit status:
// 0, 1 for a command-line error, 2 when a check or signature fails, 4 for a
// missing file, a bad key or a write failure, 6 for a network failure.
int Main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err, Env env);

}  // namespace zorvent::release
