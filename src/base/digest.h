// The cryptography the updater relies on: SHA-256, fed in pieces or all at
// once, as 64 lower-case hexadecimal digits, the Ed25519 signature check, and
// random seeds.
// One backend (libcrypto) behind these functions; callers never see it.
#pragma once

#include <cstdint>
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

// 64 bits from the system's random source, as OpenSSL reads it (getrandom,
// else /dev/urandom, BCryptGenRandom on Windows), for seeding the run's draws
// (rollout bucket, jitter, retry pauses). Never throws: where no source
// answers (a root folder without /dev on a kernel before getrandom), the clock
// and the process's own addresses stand in. std::random_device, by contrast,
// ends the program when /dev/urandom is missing in some C++ runtimes.
std::uint64_t RandomSeed();

}  // namespace zorvent::digest
