// URLs as the host rule reads them: the parts a URL is judged by, the rule
// itself (https, no user information, port empty or 443, the host exactly the
// base URL's host or the download host) and a manifest's file references made
// absolute on the base URL. The parsing is libcurl's, the same reading the
// connection makes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zorvent::manifest {

// The parts of a URL that the host rule looks at, as written.
struct URL {
  std::string scheme;  // lower case
  bool hasUserInfo = false;
  std::string host;      // the authority without user information, port included
  std::string hostname;  // without the port and the brackets of an IPv6 literal
  std::string port;      // digits after the last ":", possibly empty
  std::string text;      // the URL as the parser normalised it
  // Whether the connecting library reads the same host and port; a URL that
  // two parsers read differently is never fetched.
  bool agreed = false;
};

// Parses an absolute URL; nothing when it does not parse.
std::optional<URL> ParseURL(std::string_view text);

// Whether a URL may be fetched: https, no user information, port empty or
// 443, and the host exactly the apex domain or the download host.
bool AllowedHost(const std::optional<URL>& u);

// A file reference of a manifest turned into an absolute URL on an allowed
// host: a relative one resolved against origin (a release server's base URL,
// no trailing slash) as a folder.
Result<std::string> ResolveURL(std::string_view origin, std::string_view ref);

// ResolveURL against one origin, as the engine's options take it.
std::function<Result<std::string>(std::string_view)> ResolverAt(std::string origin);

}  // namespace zorvent::manifest
