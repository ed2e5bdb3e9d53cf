/*
 * Turns the proxy a Windows user has set into the strings curl takes. SettingsProxy first looks
 * for a proxy variable, and only if there is none hands what UserProxy read to ChooseProxy.
 * ChooseProxy works on its two arguments alone, so it gives the same answers on every platform;
 * elsewhere than Windows the other two return empty results.
 */
#include "manifest/proxy.h"

#include "base/platform/environment.h"
#include "base/text.h"

#if defined(_WIN32)
#include "base/platform/win32.h"

#include <winhttp.h>
#endif

namespace zorvent::manifest {

#if defined(_WIN32)
SystemProxy UserProxy() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&config) == 0) return {};
  SystemProxy out;
  if (config.lpszProxy != nullptr) out.proxy = win32::Narrow(config.lpszProxy);
  if (config.lpszProxyBypass != nullptr) out.bypass = win32::Narrow(config.lpszProxyBypass);
  // WinHTTP leaves these strings for the caller to release with GlobalFree. The auto-config URL is
  // not used here but is allocated all the same, so it is released too.
  for (wchar_t* p : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
    if (p != nullptr) ::GlobalFree(p);
  }
  return out;
}

// Windows keeps a person's proxy in its Internet settings, not in the
// environment; curl reads the environment itself, so the settings count only
// when no proxy variable is set.
ProxyChoice SettingsProxy() {
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (!env::Get(v).empty()) return {};
  }
  const SystemProxy sys = UserProxy();
  return ChooseProxy(sys.proxy, sys.bypass);
}
#else
SystemProxy UserProxy() {
  return {};
}

ProxyChoice SettingsProxy() {
  return {};
}
#endif

ProxyChoice ChooseProxy(std::string_view proxyList, std::string_view bypassList) {
  ProxyChoice out;
  // The first entry without a scheme is held back until the loop ends, so that an https entry wins
  // wherever it stands: "a:80;https=b:81" gives "b:81".
  std::string any;
  const std::string entries = text::ReplaceAll(proxyList, " ", ";");
  for (std::string_view entry : text::Split(entries, ';')) {
    if (entry.empty()) continue;
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (any.empty()) any = std::string(entry);
    } else if (text::ToLowerASCII(entry.substr(0, eq)) == "https" && out.proxy.empty()) {
      out.proxy = std::string(entry.substr(eq + 1));
    }
  }
  if (out.proxy.empty()) out.proxy = any;
  const std::string hosts = text::ReplaceAll(text::ReplaceAll(bypassList, " ", ";"), ",", ";");
  for (std::string_view host : text::Split(hosts, ';')) {
    if (host.empty() || host == "<local>") continue;
    if (host.substr(0, 2) == "*.") host.remove_prefix(1);
    if (!out.noProxy.empty()) out.noProxy += ',';
    out.noProxy.append(host);
  }
  return out;
}

}  // namespace zorvent::manifest
