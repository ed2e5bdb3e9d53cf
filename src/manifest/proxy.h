// The proxy a request goes through when the system, not the environment,
// names one (Windows' Internet settings): the settings as the system gives
// them, and what the client makes of them.
#pragma once

#include <string>
#include <string_view>

namespace zorvent::manifest {

// The proxy a person set for the whole system, where the system keeps one
// apart from the environment (Windows' Internet settings): the proxy list
// ("host:port" or "http=host:port;https=host:port") and the list of hosts
// reached directly, both as the system gives them; empty elsewhere.
struct SystemProxy {
  std::string proxy;
  std::string bypass;
};
SystemProxy UserProxy();

// The proxy for https requests from a proxy list and a bypass list as the
// system's settings give them (UserProxy): the entry for https, or
// the one for every scheme; the bypass hosts in curl's comma-separated form
// ("*.example.com" becomes ".example.com"; "<local>" has no such form and is
// left out). Empty proxy: none.
struct ProxyChoice {
  std::string proxy;
  std::string noProxy;
  bool operator==(const ProxyChoice&) const = default;
};
ProxyChoice ChooseProxy(std::string_view proxyList, std::string_view bypassList);

// The proxy of the system's settings for the client, when no proxy variable
// is set (curl reads those itself); none elsewhere than Windows.
ProxyChoice SettingsProxy();

}  // namespace zorvent::manifest
