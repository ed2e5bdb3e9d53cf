// Key sets made of test signers, signed and published the way the maker's
// toolkit does it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/keyset.h"
#include "support/https_server.h"
#include "support/signer.h"

namespace zorvent::testing {

// The public keys of signers, as a role with its threshold.
inline manifest::KeyRole RoleOf(std::initializer_list<const Signer*> signers,
                                std::int64_t threshold = 1) {
  manifest::KeyRole r;
  for (const Signer* s : signers) r.keys.push_back(s->PublicKey());
  r.threshold = threshold;
  return r;
}

// The signature file of document signed by each of signers.
inline std::string SignedBy(std::string_view document,
                            std::initializer_list<const Signer*> signers) {
  std::vector<std::string> sigs;
  for (const Signer* s : signers) sigs.push_back(s->Sign(document));
  return manifest::JoinSignatures(sigs);
}

// The "keys" member that names a set's document, to append to a manifest.
inline std::string PointerMember(std::int64_t version, std::string_view document) {
  return ",\"keys\":{\"version\":" + std::to_string(version) + ",\"sha256\":\"" +
         Sha256Hex(document) + "\"}";
}

// Serves version n of the chain (keys/<n>.json with its signatures) and the
// same as the newest set (keys.json), on an HttpsServer or a MemoryHost.
template <class Server>
void ServeSet(Server& server, const std::string& host, std::int64_t n, const std::string& document,
              const std::string& signatures) {
  for (const std::string& p :
       {"/downloads/keys/" + std::to_string(n) + ".json", std::string("/downloads/keys.json")}) {
    server.Serve(host, p, document);
    server.Serve(host, p + ".sig", signatures);
  }
}

}  // namespace zorvent::testing
