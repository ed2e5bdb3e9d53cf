// A release server the way the maker runs one: signed "latest.json" and the
// extension archive on the production host names, over real TLS
// (ReleaseServer) or in memory behind the client's transport (MemoryRelease),
// with the same calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/https_server.h"
#include "support/memory_host.h"
#include "support/signer.h"
#include "support/tree.h"

namespace zorvent::testing {

// The files of an extension release of this version (its manifest carries
// the identity fragment).
Files ExtensionFiles(const std::string& version);

// Where a release's documents and archive go: host, path, body.
using ServeFn = std::function<void(const std::string&, const std::string&, std::string)>;
// Lays out a release of version with its latest.json at manifestPath.
void PublishRelease(const Signer& signer, const ServeFn& serve, const std::string& manifestPath,
                    const std::string& version, const Files& files, const std::string& members);

template <class Server>
class BasicReleaseServer {
 public:
  BasicReleaseServer() = default;
  // On a given certificate set and port, signing with a key from a PEM file
  // (the TLS server only).
  BasicReleaseServer(const TestPKI& pki, int port, const std::string& keyPEM)
      : server(pki, port), signer(keyPEM) {}

  // Publishes a release: the archive holds files under "zorvent-extension/",
  // latest.json offers version with the archive's digest, signed.
  // members, when given, are more members of latest.json (",\"expires\":...").
  void Publish(const std::string& version, const Files& files, const std::string& members = "") {
    PublishRelease(signer, serve(), "/downloads/latest.json", version, files, members);
  }
  // The same for a named channel: its latest.json at
  // /downloads/channels/<channel>/latest.json, beside the default one.
  void PublishChannel(const std::string& channel, const std::string& version, const Files& files,
                      const std::string& members = "") {
    PublishRelease(signer, serve(), "/downloads/channels/" + channel + "/latest.json", version,
                   files, members);
  }
  // The verification keys that accept what this server signs.
  std::vector<std::string> Keys() const { return {signer.PublicKey()}; }
  // How many times path was fetched (GET; a HEAD only makes a connection).
  std::size_t Requests(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& s : server.Seen()) n += s.path == path && s.method == "GET";
    return n;
  }

  Server server;
  Signer signer;

 private:
  ServeFn serve() {
    return [this](const std::string& host, const std::string& path, std::string body) {
      server.Serve(host, path, std::move(body));
    };
  }
};

using ReleaseServer = BasicReleaseServer<HttpsServer>;
using MemoryRelease = BasicReleaseServer<MemoryHost>;

}  // namespace zorvent::testing
