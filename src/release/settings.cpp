/*
 * Checks a maker's build settings and writes them as a CMake initial-cache file. CheckSettings
 * stops at the first value that does not fit and returns its message, while SettingsFile turns the
 * values into text without checking them. A caller therefore has to run CheckSettings first. The
 * two share no state beyond the Settings passed in.
 */
#include "release/settings.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "ui/toolkit.h"

namespace zorvent::release {
namespace {

// ASCII ranges are spelled out so the answer does not depend on the locale. isOrigin uses the same
// set for paths, with a few characters added.
bool hostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool isHost(std::string_view h) {
  // The empty test must come first, since front() and back() need at least one character.
  if (h.empty() || h.front() == '.' || h.back() == '.' || h.front() == '-') return false;
  for (char c : h) {
    if (!hostChar(c)) return false;
  }
  return true;
}

// https://host[:port][/path], the path without a trailing slash, a query or
// a fragment, and nothing a CMake string or a URL would read twice.
bool isOrigin(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // The port is cut off before isHost sees the name, because a colon is not a host character. A
  // user name and password fail here too: in "u:p@host" the part after the colon is not all
  // digits.
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos) {
      return false;
    }
    authority = authority.substr(0, colon);
  }
  if (!isHost(authority)) return false;
  if (slash == std::string_view::npos) return true;
  const std::string_view path = rest.substr(slash);
  // A lone "/" is refused along with every other trailing slash, so "/downloads/..." can be
  // appended without doubling it.
  if (path.size() < 2 || path.back() == '/') return false;
  for (char c : path) {
    // Leaving out "?", "#", "%", quotes, "$" and backslashes is what keeps queries, fragments,
    // escapes and CMake expansions out of the path.
    if (!(hostChar(c) || c == '/' || c == '_' || c == '~')) return false;
  }
  return true;
}

// The value goes between the quotes unescaped, so a quote, a backslash or "$" in it would be
// interpreted by CMake. FORCE makes the line replace a value already in the cache.
std::string line(std::string_view name, std::string_view value) {
  return fmt::format("set({} \"{}\" CACHE STRING \"\" FORCE)\n", name, value);
}

}  // namespace

Result<void> CheckSettings(const Settings& s) {
  if (!isOrigin(s.BaseURL)) {
    return Error::Text(ui::Tool("notOrigin", {s.BaseURL}));
  }
  if (!isHost(s.DownloadHost)) {
    return Error::Text(ui::Tool("notHost", {s.DownloadHost}));
  }
  // An empty list would pass the loop below without a single check, so it is refused separately.
  if (s.Keys.empty()) return Error::Text(ui::Tool("noReleaseKey"));
  for (const std::string& k : s.Keys) {
    auto raw = base64::Decode(k);
    // An Ed25519 public key is 32 bytes; the length is measured after decoding, not on the base64
    // text.
    if (!raw || raw->size() != 32) {
      return Error::Text(ui::Tool("notPublicKey", {k}));
    }
  }
  // Browsers write the ID with the letters a to p in place of the sixteen hexadecimal digits, 32
  // of them for 128 bits.
  if (s.ExtensionID.size() != 32 ||
      s.ExtensionID.find_first_not_of("abcdefghijklmnop") != std::string::npos) {
    return Error::Text(ui::Tool("notExtensionID"));
  }
  if (s.IdentityFragment.size() != 46) {
    return Error::Text(ui::Tool("notFragment"));
  }
  // Empty is a valid choice here, so the length and the characters are checked just for a team
  // that was given.
  if (!s.TeamID.empty() &&
      (s.TeamID.size() != 10 ||
       s.TeamID.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") != std::string::npos)) {
    return Error::Text(ui::Tool("notTeam", {s.TeamID}));
  }
  // Digits separated by single dots: "1.2.3" passes, while ".1", "1." and "1..2" are refused. The
  // empty test guards front() and back().
  if (!s.Version.empty() && (s.Version.find_first_not_of("0123456789.") != std::string::npos ||
                             s.Version.front() == '.' || s.Version.back() == '.' ||
                             s.Version.find("..") != std::string::npos)) {
    return Error::Text(ui::Tool("notVersion", {s.Version}));
  }
  return Ok();
}

std::string SettingsFile(const Settings& s) {
  std::string keys;
  // Keys keep their order, so the first stays the release key; two keys A and B become "A;B",
  // which CMake reads as a list.
  for (const std::string& k : s.Keys) keys += (keys.empty() ? "" : ";") + k;
  std::string out =
      "# Build settings of your own Zorvent Updater, made by `zorvent-release init`.\n"
      "# Build with: make dist SETTINGS=<this file>   (make tools SETTINGS=<this file> for\n"
      "# just the updater and the toolkit). A value missing here stops the build.\n"
      "set(ZORVENT_SETTINGS ON CACHE BOOL \"\" FORCE)\n\n"
      "# Where latest.json and updater.json are fetched from (<this>/downloads/...):\n"
      "# https, a host, an optional path, no trailing slash. Its host is allowed.\n";
  out += line("ZORVENT_BASE_URL", s.BaseURL);
  out +=
      "\n# The second allowed host: archives, builds and files/ objects may come from it\n"
      "# (or from the base URL's host). Every other host is refused.\n";
  out += line("ZORVENT_DOWNLOAD_HOST", s.DownloadHost);
  out +=
      "\n# Ed25519 public keys that verify latest.json and updater.json, separated by \";\":\n"
      "# the release key first, then any kept for rotation. A release signed by any of them\n"
      "# is taken. Their private halves stay with you, never in a build.\n";
  out += line("ZORVENT_PUBLIC_KEYS", keys);
  out +=
      "\n# The extension's identity, from its RSA key (zorvent-release extension-id --key):\n"
      "# the browsers' 32-letter ID, and 46 characters of the key's base64 that a Zorvent\n"
      "# folder's manifest.json must carry (its \"key\" member does).\n";
  out += line("ZORVENT_EXTENSION_ID", s.ExtensionID);
  out += line("ZORVENT_IDENTITY_FRAGMENT", s.IdentityFragment);
  out +=
      "\n# macOS code-signing team (10 characters) whose Developer ID signs the Mac build;\n"
      "# empty: the Mac build never takes a self-update.\n";
  // Written even when empty, unlike the version below, whose line is left out so that the build's
  // default stands.
  out += line("ZORVENT_TEAM_ID", s.TeamID);
  if (!s.Version.empty()) {
    out +=
        "\n# The updater's own version: its builds carry it (--version, the User-Agent, the\n"
        "# dist file names) and installed copies update themselves only to a higher one. Raise\n"
        "# it for every build you publish with zorvent-release updater --version <the same>.\n";
    out += line("ZORVENT_VERSION", s.Version);
  }
  return out;
}

}  // namespace zorvent::release
