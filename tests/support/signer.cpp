/*
 * Holds one Ed25519 key pair, generated or read from a PEM file, and signs with it through
 * OpenSSL. The key lives in Impl, which keeps OpenSSL's types out of the header, and is freed with
 * the Signer. A key that cannot be made or read fails the test in the constructor.
 */
#include "support/signer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

#include "base/base64.h"
#include "base/digest.h"

namespace zorvent::testing {

struct Signer::Impl {
  EVP_PKEY* key = nullptr;
};

Signer::Signer() : impl_(std::make_unique<Impl>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &impl_->key);
  EVP_PKEY_CTX_free(ctx);
  EXPECT_NE(impl_->key, nullptr);
}

Signer::Signer(const std::string& privatePEM) : impl_(std::make_unique<Impl>()) {
  FILE* f = std::fopen(privatePEM.c_str(), "r");
  EXPECT_NE(f, nullptr) << privatePEM;
  if (f != nullptr) {
    impl_->key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
  }
  EXPECT_NE(impl_->key, nullptr) << privatePEM;
}

Signer::~Signer() {
  EVP_PKEY_free(impl_->key);
}

std::string Signer::PublicKey() const {
  std::string out(32, '\0');
  // len goes in as the room in the buffer and comes back as the bytes written.
  size_t len = out.size();
  EVP_PKEY_get_raw_public_key(impl_->key, reinterpret_cast<unsigned char*>(out.data()), &len);
  out.resize(len);
  return out;
}

std::string Signer::Sign(std::string_view data) const {
  std::string sig(64, '\0');
  size_t len = sig.size();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // The digest argument stays null because Ed25519 hashes the message itself. It also takes the
  // message in one piece, hence the single EVP_DigestSign call instead of updates. Signing the
  // same data again gives the same signature.
  EVP_DigestSignInit(md, nullptr, nullptr, nullptr, impl_->key);
  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(md);
  sig.resize(len);
  return sig;
}

std::string Signer::SignBase64(std::string_view data) const {
  return base64::Encode(Sign(data));
}

std::string Sha256Hex(std::string_view data) {
  return digest::Sha256Hex(data);
}

}  // namespace zorvent::testing
