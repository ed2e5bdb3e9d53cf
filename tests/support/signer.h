// Ed25519 key pairs and signatures made in the tests, the way the maker signs
// the release manifests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zorvent::testing {

class Signer {
 public:
  Signer();                                        // a fresh key pair
  explicit Signer(const std::string& privatePEM);  // a key pair read from a PEM file
  ~Signer();
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // The 32 raw bytes of the public key.
  std::string PublicKey() const;
  // The 64-byte signature over data, and its standard base64 text.
  std::string Sign(std::string_view data) const;
  std::string SignBase64(std::string_view data) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lower-case hexadecimal SHA-256 of data.
std::string Sha256Hex(std::string_view data);

}  // namespace zorvent::testing
