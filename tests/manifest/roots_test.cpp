#include "manifest/roots.h"

#include <gtest/gtest.h>

#include <functional>

#include "manifest/client.h"
#include "support/https_server.h"
#include "support/matchers.h"
#include "support/tempdir.h"
#include "support/tls.h"

namespace zorvent::manifest {
namespace {

using testing::HttpsServer;
using ::zorvent::testing::FailsWith;

const std::string kApex = "zorvent.app";
const std::string kDl = "dl.zorvent.app";

Result<void> fetch(Client& c, const std::string& url) {
  Receiver r{.head = [](const Head&) -> Result<void> { return Ok(); },
             .body = [](std::string_view) -> Result<More> { return More::Yes; }};
  return c.Get(Context(), url, {}, r);
}

// Another authority, as a system bundle holds many.
std::string otherAuthority(const std::string& name) {
  testing::TempDir dir;
  return testing::ReadFile(testing::MakePKI(dir.path(), {"elsewhere.example"}, {}, name).caFile);
}

TEST(Roots, OnlyTheAuthorityAChainNamesIsDecoded) {
  testing::TempDir dir;
  HttpsServer s;
  s.Serve(kApex, "/x", "x");
  s.Serve(kDl, "/y", "y");
  const std::string bundle = dir.path() + "/bundle.pem";
  // Before the server's authority, one of another name and one of the same
  // name with another key: the chain's issuer name picks both of those two,
  // the signature the right one.
  testing::WriteFile(bundle, otherAuthority("Elsewhere CA") + otherAuthority("Zorvent Test CA") +
                                 testing::ReadFile(s.Options().caFile));
  auto o = s.Options();
  o.caFile = bundle;
  auto first = NewClient(o);
  auto second = NewClient(o);  // a sibling's connection reads nothing again
  ASSERT_TRUE(fetch(*first, "https://zorvent.app/x").ok());
  ASSERT_TRUE(fetch(*second, "https://dl.zorvent.app/y").ok());

  auto roots = Roots::Shared(bundle);
  ASSERT_NE(roots, nullptr);
  EXPECT_EQ(roots->Count(), 3u);
  EXPECT_EQ(roots->Decoded(), 2u);
}

// The library's own checks still decide: a chain no listed authority
// vouches for, and a certificate for other names.
TEST(Roots, PeersTheBundleDoesNotVouchForAreRefused) {
  testing::TempDir dir;
  HttpsServer s;
  s.Serve(kApex, "/x", "x");
  const std::string others = dir.path() + "/others.pem";
  testing::WriteFile(others, otherAuthority("Elsewhere CA") + otherAuthority("Zorvent Test CA"));
  auto o = s.Options();
  o.caFile = others;
  auto strict = NewClient(o);
  auto refused = fetch(*strict, "https://zorvent.app/x");
  ASSERT_THAT(refused, FailsWith(Kind::Network));
  EXPECT_NE(refused.error().text().find("unable to get local issuer certificate"),
            std::string::npos)
      << refused.error().text();
  EXPECT_FALSE(HasCause(refused.error(), Cause::CertificateDate));

  // A server whose certificate names only the download host, asked as the apex.
  testing::TempDir narrow;
  HttpsServer only(testing::MakePKI(narrow.path(), {kDl}), 0);
  only.Serve(kApex, "/x", "x");
  auto misnamed = fetch(*NewClient(only.Options()), "https://zorvent.app/x");
  ASSERT_THAT(misnamed, FailsWith(Kind::Network));
  EXPECT_NE(misnamed.error().text().find("zorvent.app"), std::string::npos)
      << misnamed.error().text();
}

// Bundles that vouch for the server other than by its authority's own
// certificate: the authority named in other bytes than the chain names it
// (as the library compares names, the same name), and the server's own
// certificate alone (libcurl lets any certificate of the bundle anchor a
// chain).
TEST(Roots, BundlesThatVouchOtherwiseAreFound) {
  const struct {
    const char* what;
    std::function<void(const testing::TestPKI&, const std::string& bundle)> write;
  } cases[] = {
      {"the authority named in other bytes",
       [](const testing::TestPKI& pki, const std::string& bundle) {
         testing::WriteRenamedAuthority(pki, bundle);
         ASSERT_NE(testing::ReadFile(bundle), testing::ReadFile(pki.caFile));
       }},
      {"the server's own certificate",
       [](const testing::TestPKI& pki, const std::string& bundle) {
         testing::WriteFile(bundle, testing::ReadFile(pki.certFile));
       }},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    testing::TempDir dir, pkiDir;
    const testing::TestPKI pki = testing::MakePKI(pkiDir.path(), {kApex, kDl});
    HttpsServer s(pki, 0);
    s.Serve(kApex, "/x", "x");
    const std::string bundle = dir.path() + "/bundle.pem";
    c.write(pki, bundle);
    auto o = s.Options();
    o.caFile = bundle;
    auto got = fetch(*NewClient(o), "https://zorvent.app/x");
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().text();
    EXPECT_EQ(Roots::Shared(bundle)->Decoded(), 1u) << c.what;
  }
}

// Files it cannot index whole go to the library as they are.
TEST(Roots, BundlesOtherThanPlainCertificatesAreLeftToTheLibrary) {
  testing::TempDir dir;
  HttpsServer s;
  const std::string ca = testing::ReadFile(s.Options().caFile);
  const std::string trusted =
      "-----BEGIN TRUSTED CERTIFICATE-----\nMAA=\n"
      "-----END TRUSTED CERTIFICATE-----\n";
  const std::string crl = "-----BEGIN X509 CRL-----\nMAA=\n-----END X509 CRL-----\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no certificate", "not a bundle\n"},
      {"trust settings", ca + trusted},
      {"a revocation list", crl + ca},
      {"a block under the older name",
       ca + "-----BEGIN X509 CERTIFICATE-----\nMAA=\n-----END X509 CERTIFICATE-----\n"},
      {"a block without its end", ca + "-----BEGIN CERTIFICATE-----\nMIIB\n"},
      {"not base64", "-----BEGIN CERTIFICATE-----\n%%%%\n-----END CERTIFICATE-----\n"},
      {"not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    const std::string path = dir.path() + "/" + std::to_string(n++) + ".pem";
    testing::WriteFile(path, c.text);
    EXPECT_EQ(Roots::Shared(path), nullptr) << c.what;
  }
  EXPECT_EQ(Roots::Shared(dir.path() + "/missing.pem"), nullptr);
}

}  // namespace
}  // namespace zorvent::manifest
