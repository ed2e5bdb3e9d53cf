// The maker's keys: the Ed25519 key pair that signs the release manifests,
// and the extension's own RSA key that fixes its identifier.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/platform/environment.h"

namespace zorvent::release {

// The environment variable that may hold the signing key's PEM text, for CI.
inline constexpr const char* kKeyVariable = "ZORVENT_SIGNING_KEY";

// An Ed25519 private key. Its text never leaves this class except through
// WriteNew, into a new file only its owner can read.
class SigningKey {
 public:
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  static Result<SigningKey> Generate();
  // From PKCS#8 PEM text; an error names no part of the text.
  static Result<SigningKey> FromPEM(std::string_view pem);
  // From the file, or from ZORVENT_SIGNING_KEY when path is empty.
  static Result<SigningKey> Load(const std::string& path, const env::Getenv& getenv);

  // The 32 raw bytes of the public key, and the standard base64 text that
  // ZORVENT_PUBLIC_KEYS takes.
  std::string PublicKey() const;
  std::string PublicText() const;
  // The 64-byte signature over document, and the ".sig" file's content.
  std::string Sign(std::string_view document) const;
  std::string SignatureFile(std::string_view document) const;

  // Writes the private key as PKCS#8 PEM to a file that must not exist yet,
  // with mode 0600.
  Result<void> WriteNew(const std::string& path) const;

 private:
  struct Impl;
  explicit SigningKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What the browsers derive from the extension's RSA key: the 32-letter
// identifier (SHA-256 of the public key's DER, first 16 bytes, hex digits
// mapped 0-f to a-p) and a 46-character run of the DER's base64 text, taken
// where the key's modulus begins.
struct Identity {
  std::string id;
  std::string fragment;
  // The "key" value of the extension's manifest.json that pins the ID: the
  // public key's DER in base64.
  std::string key;
};
// From a PEM file holding the extension's private or public key.
Result<Identity> IdentityOf(std::string_view pem);

// Makes a new 2048-bit RSA key for the extension, writes it as PKCS#8 PEM to
// a file that must not exist yet (mode 0600), and gives its identity.
Result<Identity> MakeExtensionKey(const std::string& path);

}  // namespace zorvent::release
