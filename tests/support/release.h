// A release server the way the maker runs one: signed "latest.json" and the
// extension archive on the production host names, over real TLS.
#pragma once

#include <string>
#include <vector>

#include "support/https_server.h"
#include "support/signer.h"
#include "support/tree.h"

namespace zorvent::testing {

// The files of an extension release of this version (its manifest carries
// the identity fragment).
Files ExtensionFiles(const std::string& version);

class ReleaseServer {
 public:
  ReleaseServer() = default;
  // On a given certificate set and port, signing with a key from a PEM file.
  ReleaseServer(const TestPKI& pki, int port, const std::string& keyPEM)
      : server(pki, port), signer(keyPEM) {}

  // Publishes a release: the archive holds files under "zorvent-extension/",
  // latest.json offers version with the archive's digest, signed.
  // members, when given, are more members of latest.json (",\"expires\":...").
  void Publish(const std::string& version, const Files& files, const std::string& members = "");
  // The same for a named channel: its latest.json at
  // /downloads/channels/<channel>/latest.json, beside the default one.
  void PublishChannel(const std::string& channel, const std::string& version, const Files& files,
                      const std::string& members = "");
  // The verification keys that accept what this server signs.
  std::vector<std::string> Keys() const { return {signer.PublicKey()}; }
  // How many times path was fetched (GET; a HEAD only makes a connection).
  std::size_t Requests(const std::string& path) const;

  HttpsServer server;
  Signer signer;

 private:
  void publishAt(const std::string& manifestPath, const std::string& version, const Files& files,
                 const std::string& members);
};

}  // namespace zorvent::testing
