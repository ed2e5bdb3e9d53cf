// Where each supported browser keeps its profiles, and which extension
// folders those profiles load the Zorvent extension from.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/platform/environment.h"

namespace zorvent::discover {

struct Root {
  std::string Browser;
  std::string Dir;
};

struct Target {
  std::string Browser;
  std::string Profile;
  std::string Dir;
};

using Getenv = env::Getenv;

// One root per supported browser of the system, in a fixed order. Nothing is
// checked on disk.
std::vector<Root> Roots(std::string_view os, std::string_view home, const Getenv& getenv);

// The distinct, existing extension folders recorded for the extension in the
// profiles under the roots, sorted by folder, and the recorded paths that are
// links leading to no folder (for the run to refuse); every folder listed
// and file read through ops. Never fails.
// A preferences file that did not parse (a browser may be writing it) is
// read once more after sleep(kRetryWait).
using Sleep = std::function<void(std::chrono::nanoseconds)>;
inline constexpr std::chrono::milliseconds kRetryWait{500};
std::vector<Target> Find(const std::vector<Root>& roots, std::string_view extensionID,
                         std::string_view os, const Sleep& sleep, file::Ops& ops);

// The steps of Find, reached from outside only by tests and fuzzing.
namespace internal {

// The path a preferences file records for the extension ("" for none), and
// whether the content parsed.
struct Parsed {
  std::string path;
  bool parsed = false;
};
Parsed parsePath(std::string_view content, std::string_view extensionID);

// The recorded path of one preferences file, read at most twice.
std::string extPath(const std::string& prefsFile, std::string_view extensionID, const Sleep& sleep,
                    file::Ops& ops);

// Whether p is an absolute path by the system's rules.
bool isAbs(std::string_view os, std::string_view p);

}  // namespace internal
}  // namespace zorvent::discover
