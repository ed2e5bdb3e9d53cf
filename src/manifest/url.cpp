/*
 * Parses URLs through libcurl and judges whether they may be fetched. ParseURL splits the text by
 * hand and also asks curl for its reading, recording in agreed whether the two match. AllowedHost
 * decides from those parts alone. ResolveURL joins a reference to an origin, then sends the result
 * back through both, so nothing it returns has skipped the rule.
 */
#include "manifest/url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

#include "consts/consts.h"
#include "ui/formats.h"

namespace zorvent::manifest {
namespace {

struct CurlURL {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Without "://" the result is empty, so a spelling that curl accepts anyway ends with differing
// hosts and agreed stays false.
std::string_view hostOf(std::string_view url) {
  auto start = url.find("://");
  if (start == std::string_view::npos) return {};
  url.remove_prefix(start + 3);
  auto end = url.find_first_of("/?#");
  return url.substr(0, end);
}

// None stands for a part the URL lacks as well as for a failed call. The string belongs to curl,
// so it is copied and released with curl_free.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

std::optional<URL> ParseURL(std::string_view text) {
  std::unique_ptr<CURLU, CurlURL> u(curl_url());
  if (!u) return std::nullopt;
  const std::string s(text);
  // c_str() would end at an embedded NUL, and curl would then judge a shorter URL than the caller
  // passed.
  if (s.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  URL out;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto whole = part(u.get(), CURLUPART_URL);
  if (!scheme || !whole) return std::nullopt;
  out.scheme = *scheme;
  for (char& c : out.scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  out.text = *whole;

  // The authority as written. User information is anything up to the last "@".
  std::string_view authority = hostOf(text);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.hasUserInfo = true;
    authority.remove_prefix(at + 1);
  }
  if (part(u.get(), CURLUPART_USER) || part(u.get(), CURLUPART_PASSWORD)) out.hasUserInfo = true;
  out.host = std::string(authority);

  std::string_view hostname = authority;
  // "host:8443" gives port 8443 and "host:" an empty port. In "[::1]" the last colon is followed
  // by "1]", which is not all digits, so the address stays whole.
  if (auto colon = hostname.rfind(':'); colon != std::string_view::npos) {
    std::string_view digits = hostname.substr(colon + 1);
    bool allDigits = true;
    for (char c : digits) allDigits = allDigits && c >= '0' && c <= '9';
    if (allDigits) {
      out.port = std::string(digits);
      hostname = hostname.substr(0, colon);
    }
  }
  if (hostname.size() >= 2 && hostname.front() == '[' && hostname.back() == ']') {
    hostname = hostname.substr(1, hostname.size() - 2);
  }
  out.hostname = std::string(hostname);

  // The connection goes where curl's own reading of the URL says; it must agree.
  auto curlHost = part(u.get(), CURLUPART_HOST);
  if (!curlHost) return std::nullopt;
  std::string_view ch = *curlHost;
  if (ch.size() >= 2 && ch.front() == '[' && ch.back() == ']') ch = ch.substr(1, ch.size() - 2);
  auto curlPort = part(u.get(), CURLUPART_PORT);
  out.agreed = ch == out.hostname && (!curlPort || *curlPort == out.port);
  return out;
}

bool AllowedHost(const std::optional<URL>& u) {
  if (!u || !u->agreed) return false;
  if (u->scheme != "https") return false;
  if (u->hasUserInfo) return false;
  if (!u->port.empty() && u->port != "443") return false;
  // An exact comparison: hostname keeps its written case, and a subdomain does not match.
  return u->hostname == consts::DownloadHost() || u->hostname == consts::ApexDomain();
}

Result<std::string> ResolveURL(std::string_view origin, std::string_view ref) {
  std::unique_ptr<CURLU, CurlURL> u(curl_url());
  if (!u) return Error::Wrap(Kind::Verify, "out of memory");
  const std::string base = std::string(origin) + "/";
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0); rc != CURLUE_OK) {
    return Error::Wrap(Kind::Verify, curl_url_strerror(rc));
  }
  const std::string reference(ref);
  if (reference.find('\0') != std::string::npos) {
    return Error::Wrap(Kind::Verify, "invalid control character in URL");
  }
  // Setting a reference on a parsed URL resolves it against that URL.
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return Error::Wrap(Kind::Verify, curl_url_strerror(rc));
  }
  char* out = nullptr;
  if (auto rc = curl_url_get(u.get(), CURLUPART_URL, &out, 0); rc != CURLUE_OK) {
    return Error::Wrap(Kind::Verify, curl_url_strerror(rc));
  }
  std::string resolved(out);
  curl_free(out);
  // An absolute reference replaces the origin's host altogether, so the rule is applied to the
  // resolved text, not to the reference.
  auto parsed = ParseURL(resolved);
  if (AllowedHost(parsed)) return resolved;
  return ui::Fail(Kind::Verify, ui::Detail::NotAllowed, {parsed ? parsed->host : resolved});
}

std::function<Result<std::string>(std::string_view)> ResolverAt(std::string origin) {
  // The lambda owns its origin, so it may outlive the caller's string.
  return [origin = std::move(origin)](std::string_view ref) { return ResolveURL(origin, ref); };
}

}  // namespace zorvent::manifest
