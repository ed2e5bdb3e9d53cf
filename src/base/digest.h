// The cryptography the updater relies on: SHA-256, fed in pieces or all at
// once, as 64 lower-case hexadecimal digits, and the Ed25519 signature check.
// One backend (libcrypto) behind these functions; callers never see it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zorvent::digest {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view data);
  // The digest of everything fed so far; the object is spent afterwards.
  std::string Hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string Sha256Hex(std::string_view data);

// Whether signature (64 bytes) is an Ed25519 signature (RFC 8032) of message
// by the 32-byte publicKey. Any malformed key or signature is simply false.
bool VerifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

}  // namespace zorvent::digest
