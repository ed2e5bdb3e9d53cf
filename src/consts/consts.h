// The trust anchors: the release server, the two hosts the updater talks to,
// and the Ed25519 keys that sign its manifests.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvent::consts {

// The build's own values. They are the only way the rest of the program
// reaches them; one generated translation unit per build variant defines them.

// "https://zorvent.app" or the build's own origin; no trailing slash.
std::string_view BaseURL();
// The second allowed host.
std::string_view DownloadHost();
// The verification keys as configured: standard base64 texts.
std::span<const std::string_view> PublicKeyTexts();
// The browsers' 32-letter identifier of the extension.
std::string_view ExtensionID();
// The 46 characters of the extension's public key that mark its manifest.
std::string_view IdentityFragment();
// The updater's own version ("1.0.1").
std::string_view Version();
// The macOS code-signing team; empty when the build has none.
std::string_view TeamID();
// The system and architecture the build targets: "linux", "darwin" or
// "windows"; "amd64" or "arm64".
std::string_view OS();
std::string_view Arch();

// The base URL's host.
std::string_view ApexDomain();

// The decoded verification keys (32 bytes each), in build order. They are
// decoded before main runs; a bad key text stops the program there.
const std::vector<std::string>& Keys();

// Decodes key texts; returns the first bad text when one does not give 32 bytes.
struct DecodedKeys {
  std::vector<std::string> keys;
  std::optional<std::string> bad;
};
DecodedKeys DecodeKeys(const std::vector<std::string_view>& texts);

}  // namespace zorvent::consts
