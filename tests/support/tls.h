// A certificate authority and a server certificate made at test time, so
// that the real client verifies real TLS against a CA the test controls.
#pragma once

#include <string>
#include <vector>

namespace zorvent::testing {

struct TestPKI {
  std::string caFile;     // PEM of the authority, for the client
  std::string certFile;   // PEM of the server certificate, for the server
  std::string keyFile;    // PEM of its private key, for the server
  std::string caKeyFile;  // PEM of the authority's key, for more of its certificates
};

// When the server certificate is valid, in seconds from now.
struct Validity {
  long from = -3600;
  long to = 3600L * 24 * 30;
};

// Writes the three files into dir. The server certificate names every host in
// hosts (and 127.0.0.1); the authority is called authority.
TestPKI MakePKI(const std::string& dir, const std::vector<std::string>& hosts,
                Validity validity = {}, const std::string& authority = "Zorvent Test CA");

// The authority of pki once more, self-signed with its key, its name in other
// bytes that the TLS library takes for the same name (lower case, as a
// UTF8String): written to path.
void WriteRenamedAuthority(const TestPKI& pki, const std::string& path);

}  // namespace zorvent::testing
