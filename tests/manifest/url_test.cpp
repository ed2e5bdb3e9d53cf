#include "manifest/url.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace zorvent::manifest {
namespace {

TEST(AllowedHost, Table) {
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"https://zorvent.app/downloads/latest.json", true},
      {"https://dl.zorvent.app/a.zip", true},
      {"HTTPS://zorvent.app/", true},
      {"https://zorvent.app:443/x", true},
      {"https://zorvent.app:/x", true},
      {"https://zorvent.app", true},
      {"https://zorvent.app:80/x", false},
      {"https://zorvent.app:8443/x", false},
      {"https://zorvent.app:0443/x", false},
      {"http://zorvent.app/x", false},
      {"ftp://zorvent.app/x", false},
      {"https://user@zorvent.app/x", false},
      {"https://@zorvent.app/x", false},
      {"https://user:pw@zorvent.app/x", false},
      {"https://zorvent.app@evil.example/x", false},
      {"https://evil.example/x", false},
      {"https://cdn.zorvent.app/x", false},
      {"https://ZORVENT.APP/x", false},
      {"https://zorvent.app./x", false},
      {"https://zorvent.app.evil.example/x", false},
      {"https://[::1]/x", false},
      {"https://127.0.0.1/x", false},
      {"//zorvent.app/x", false},
      {"/downloads/a.zip", false},
      {"", false},
      {"https://zorvent.app\\@evil.example/", false},
      {"https://zorvent.app%2F@evil.example/", false},
      {"https://zorvent.app:443@evil.example/", false},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(AllowedHost(ParseURL(c.url)), c.want) << c.url;
  }
  EXPECT_FALSE(AllowedHost(std::nullopt));
}

TEST(ParseURL, HostAsWritten) {
  auto u = ParseURL("https://evil.example:8443/x");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->host, "evil.example:8443");
  EXPECT_EQ(u->hostname, "evil.example");
  EXPECT_EQ(u->port, "8443");
  auto v6 = ParseURL("https://[::1]:443/");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->hostname, "::1");
  EXPECT_FALSE(ParseURL("not a url").has_value());
}

}  // namespace
}  // namespace zorvent::manifest
