/*
 * Turns a system name and a home folder into the places browsers keep their profiles, then
 * searches those for the folders one extension is loaded from. Roots only builds paths, from one
 * table per system; Find takes its result and walks root, profile folder and preferences file in
 * turn. For each preferences file extPath reads the content and parsePath pulls out the recorded
 * path, with a second read when the content did not parse. Find then drops paths that are not
 * absolute, name neither folder nor link, or were already seen, and sorts the rest by folder.
 */
#include "discover/discover.h"

#include <algorithm>
#include <set>

#include "base/file.h"
#include "base/json.h"
#include "base/need.h"
#include "base/path.h"
#include "base/text.h"

namespace zorvent::discover {
namespace {

struct Row {
  const char* browser;
  const char* sub;
};

constexpr Row kMac[] = {
    {"Chrome", "Google/Chrome"},
    {"Chrome Beta", "Google/Chrome Beta"},
    {"Chrome Dev", "Google/Chrome Dev"},
    {"Chrome Canary", "Google/Chrome Canary"},
    {"Chromium", "Chromium"},
    {"Edge", "Microsoft Edge"},
    {"Brave", "BraveSoftware/Brave-Browser"},
    {"Whale", "Naver/Whale"},
    {"Arc", "Arc/User Data"},
    {"Vivaldi", "Vivaldi"},
};

// The sub-paths carry backslashes because Roots joins them by plain concatenation on this system,
// not through path::Join.
constexpr Row kWindows[] = {
    {"Chrome", "Google\\Chrome\\User Data"},
    {"Chrome Beta", "Google\\Chrome Beta\\User Data"},
    {"Chrome Dev", "Google\\Chrome Dev\\User Data"},
    {"Chrome Canary", "Google\\Chrome SxS\\User Data"},
    {"Chromium", "Chromium\\User Data"},
    {"Edge", "Microsoft\\Edge\\User Data"},
    {"Brave", "BraveSoftware\\Brave-Browser\\User Data"},
    {"Whale", "Naver\\Naver Whale\\User Data"},
    {"Vivaldi", "Vivaldi\\User Data"},
};

constexpr Row kLinux[] = {
    {"Chrome", "google-chrome"},
    {"Chrome Beta", "google-chrome-beta"},
    {"Chrome Dev", "google-chrome-unstable"},
    {"Chromium", "chromium"},
    {"Edge", "microsoft-edge"},
    {"Brave", "BraveSoftware/Brave-Browser"},
    {"Whale", "naver-whale"},
    {"Vivaldi", "vivaldi"},
};

// Both files are read for every profile, so one profile can yield two targets when they record
// different folders.
constexpr const char* kPrefsFiles[] = {"Secure Preferences", "Preferences"};

// The entries of a folder, sorted by name; nothing when it cannot be listed.
std::vector<std::string> listDir(const std::string& dir, file::Ops& ops) {
  auto names = ops.List(dir);
  return names.ok() ? std::move(*names) : std::vector<std::string>();
}

using file::Links;

// With NoFollow a link to a folder does not count as a folder, with Follow it does; a failed stat
// gives false.
bool isFolder(const std::string& p, Links links, file::Ops& ops) {
  auto st = ops.Stat(p, links);
  return st.ok() && st->type == file::Type::Directory;
}

bool isLink(const std::string& p, file::Ops& ops) {
  auto st = ops.Stat(p, Links::NoFollow);
  return st.ok() && st->type == file::Type::Link;
}

// A member of an object, looked up by its exact name; the last one wins.
const json::Value* member(const json::Value& v, std::string_view name) {
  const json::Value* found = nullptr;
  for (const auto& m : v.members) {
    if (m.name == name) found = &m.value;
  }
  return found;
}

}  // namespace

std::vector<Root> Roots(std::string_view os, std::string_view home, const Getenv& getenv) {
  std::vector<Root> roots;
  if (os == "darwin") {
    const std::string base = path::Join({home, "Library", "Application Support"});
    for (const Row& r : kMac) roots.push_back({r.browser, path::Join({base, r.sub})});
    return roots;
  }
  if (os == "windows") {
    std::string base = getenv("LOCALAPPDATA");
    if (base.empty()) base = std::string(home) + "\\AppData\\Local";
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    // base has lost its trailing separators by now, so "D:\Data\" and "D:\Data" both give
    // "D:\Data\Google\Chrome\User Data".
    for (const Row& r : kWindows) roots.push_back({r.browser, base + "\\" + r.sub});
    return roots;
  }
  std::string base = getenv("XDG_CONFIG_HOME");
  if (base.empty()) base = path::Join({home, ".config"});
  for (const Row& r : kLinux) roots.push_back({r.browser, path::Join({base, r.sub})});
  return roots;
}

namespace internal {

bool isAbs(std::string_view os, std::string_view p) {
  if (os == "windows") {
    // Three characters are needed: "C:\x" passes, while "C:x", relative to the drive's current
    // folder, and "\x" do not.
    if (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
    return p.size() >= 2 && p[0] == '\\' && p[1] == '\\';
  }
  return !p.empty() && p[0] == '/';
}

// parsed is false only for content that is not JSON or whose top level is neither an object nor
// null, and that alone makes extPath read again. Well-formed content without a usable path gives
// an empty path with parsed true, so it costs no wait.
Parsed parsePath(std::string_view content, std::string_view extensionID) {
  auto doc = json::Parse(content, json::Trailing::Reject);
  if (!doc.ok()) return {};
  if (doc->type == json::Value::Type::Null) return {"", true};
  if (doc->type != json::Value::Type::Object) return {};
  const json::Value* extensions = member(*doc, "extensions");
  if (extensions == nullptr) return {"", true};
  // {"settings": {...}}, the member name matched without regard to case.
  const json::Value* settings = nullptr;
  if (extensions->type == json::Value::Type::Object) {
    for (const auto& m : extensions->members) {
      // No break here: with both "settings" and "Settings" present, the later one is used.
      if (text::EqualFold(m.name, "settings")) settings = &m.value;
    }
  } else if (extensions->type != json::Value::Type::Null) {
    return {"", true};
  }
  if (settings == nullptr || settings->type == json::Value::Type::Null) return {"", true};
  if (settings->type != json::Value::Type::Object) return {"", true};
  const json::Value* entry = member(*settings, extensionID);
  if (entry == nullptr) return {"", true};
  std::string p;
  json::Fields fields;
  fields.text("path", p);
  if (!fields.decode(*entry).ok()) return {"", true};
  return {p, true};
}

std::string extPath(const std::string& prefsFile, std::string_view extensionID, const Sleep& sleep,
                    file::Ops& ops) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto content = ops.ReadFile(prefsFile);
    // A file that cannot be read, such as one the profile lacks, is not tried again.
    if (!content.ok()) return "";
    Parsed got = parsePath(*content, extensionID);
    if (got.parsed) return got.path;
    // Two unparsed reads cost one wait: attempt 0 sleeps 500 ms, attempt 1 leaves here without
    // sleeping.
    if (attempt != 0) break;
    Needed(sleep, "discover::Find's sleep")(kRetryWait);
  }
  return "";
}

}  // namespace internal

std::vector<Target> Find(const std::vector<Root>& roots, std::string_view extensionID,
                         std::string_view os, const Sleep& sleep, file::Ops& ops) {
  std::vector<Target> found;
  std::set<std::string> seen;
  const bool foldCase = os == "windows" || os == "darwin";
  for (const Root& root : roots) {
    for (const std::string& profile : listDir(root.Dir, ops)) {
      if (!isFolder(path::Join({root.Dir, profile}), Links::NoFollow, ops)) continue;
      for (const char* prefs : kPrefsFiles) {
        std::string p =
            internal::extPath(path::Join({root.Dir, profile, prefs}), extensionID, sleep, ops);
        if (p.empty() || !internal::isAbs(os, p)) continue;
        p = path::Clean(p);
        // A link that leads to no folder is kept, for the run to refuse
        // with its reason rather than pass over it.
        if (!isFolder(p, Links::Follow, ops) && !isLink(p, ops)) continue;
        // On Windows and macOS "/Ext" and "/ext" are taken as one folder. Only the key is
        // lower-cased; the target keeps the path as spelled.
        const std::string key = foldCase ? text::ToLowerASCII(p) : p;
        // The first profile to record a folder gives the target its browser and profile names, so
        // the order of the roots matters.
        if (!seen.insert(key).second) continue;
        found.push_back({root.Browser, profile, p});
      }
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Target& a, const Target& b) { return a.Dir < b.Dir; });
  return found;
}

}  // namespace zorvent::discover
