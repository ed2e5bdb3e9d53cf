/*
 * Makes, loads and uses the maker's two kinds of key through OpenSSL. SigningKey holds an Ed25519
 * key that comes from Generate, FromPEM or Load, and signs documents with it. The extension's RSA
 * key is only made and reduced to its public identity, never kept in an object. Private keys of
 * both kinds reach disk through writeNew, which refuses an existing path.
 */
#include "release/keys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "base/base64.h"
#include "base/digest.h"
#include "base/file.h"
#include "base/platform/environment.h"
#include "ui/toolkit.h"

namespace zorvent::release {
namespace {

// The deleters let unique_ptr free OpenSSL objects on every early return.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The BIO reads text in place without copying it, so text must outlive the BIO. The length is
// passed along, so text needs no terminating zero.
Bio memoryOf(std::string_view text) {
  return Bio(BIO_new_mem_buf(text.data(), int(text.size())));
}

// The offset in the base64 of an RSA SubjectPublicKeyInfo where the modulus's
// own digits begin, for the key sizes the browsers accept (2048 bits and up
// share the 44-character prefix that precedes it).
constexpr std::size_t kFragmentOffset = 44;
// With the offset, this asks for at least 44 + 46 = 90 characters of base64, which IdentityOf
// checks before cutting.
constexpr std::size_t kFragmentLength = 46;

// Writes a private key as PKCS#8 PEM to a file that must not exist yet (an
// existing key, perhaps the only copy of a maker's key, is never
// overwritten), with mode 0600.
Result<void> writeNew(EVP_PKEY* key, const std::string& path) {
  // The PEM is built in memory first, so a failed encoding leaves no file behind. The null cipher
  // and passphrase arguments mean the key is written unencrypted, which is why the file mode
  // matters.
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Error::Text(ui::Tool("pemWrite"));
  }
  char* data = nullptr;
  // data points into the BIO's own buffer and is valid only while bio lives.
  const long size = BIO_get_mem_data(bio.get(), &data);
  // An existing path fails here, before the removal further down, so that removal can only hit a
  // file this call created.
  auto opened = file::Handle::Open(path, {.access = file::Access::Write,
                                          .create = file::Create::New,
                                          .perm = 0600,
                                          .links = file::Links::NoFollow});
  if (!opened.ok()) return Error::Os("create", path, opened.error().cause());
  file::Handle h = std::move(*opened);
  Result<void> done = h.Write(std::string_view(data, std::size_t(size)));
  if (done.ok()) done = h.Sync();
  // Close runs even after a failed write, but its error is reported only if nothing failed before
  // it.
  if (auto closed = h.Close(); done.ok() && !closed.ok()) done = closed;
  // A partly written key is removed; it would be useless and would also block the next try at the
  // same path.
  if (!done.ok()) {
    (void)file::Remove(path);
    return done;
  }
  // The umask may have taken bits away, never added: make it exactly 0600.
  return file::Chmod(path, 0600);
}

}  // namespace

struct SigningKey::Impl {
  Key key;
};

SigningKey::SigningKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because they need the complete Impl, which the
// header only declares.
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

Result<SigningKey> SigningKey::Generate() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    return Error::Text(ui::Tool("makeEd25519"));
  }
  auto impl = std::make_unique<Impl>();
  // From here impl owns the key that keygen allocated.
  impl->key.reset(raw);
  return SigningKey(std::move(impl));
}

Result<SigningKey> SigningKey::FromPEM(std::string_view pem) {
  Bio bio = memoryOf(pem);
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return Error::Text(ui::Tool("notPrivate"));
  // The PEM reader accepts private keys of other types too, such as RSA, so the type is checked
  // separately.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return Error::Text(ui::Tool("notEd25519"));
  }
  auto impl = std::make_unique<Impl>();
  impl->key = std::move(key);
  return SigningKey(std::move(impl));
}

// The environment is consulted only when path is empty; a bad file never falls back to it. Errors
// from parsing are prefixed with the variable's name or the path, to show which source was bad.
Result<SigningKey> SigningKey::Load(const std::string& path, const env::Getenv& getenv) {
  if (path.empty()) {
    const std::string text = getenv ? getenv(kKeyVariable) : std::string();
    if (text.empty()) {
      return Error::Text(ui::Tool("noSigningKey", {kKeyVariable}));
    }
    auto key = FromPEM(text);
    if (!key.ok()) return key.error().Prefixed(std::string(kKeyVariable) + ": ");
    return key;
  }
  auto text = file::Read(path);
  if (!text.ok()) return text.error();
  auto key = FromPEM(*text);
  if (!key.ok()) return key.error().Prefixed(path + ": ");
  return key;
}

std::string SigningKey::PublicKey() const {
  std::string out(32, '\0');
  // len goes in as the buffer's size and comes back as the number of bytes written.
  size_t len = out.size();
  EVP_PKEY_get_raw_public_key(impl_->key.get(), reinterpret_cast<unsigned char*>(out.data()), &len);
  out.resize(len);
  return out;
}

std::string SigningKey::PublicText() const {
  return base64::Encode(PublicKey());
}

// Ed25519 has its hash built in, so no digest is named, and the document must be given whole in
// one call. If OpenSSL fails the result is an empty string, not an error.
std::string SigningKey::Sign(std::string_view document) const {
  std::string sig(64, '\0');
  size_t len = sig.size();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1 ||
      EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(document.data()),
                     document.size()) != 1) {
    return {};
  }
  sig.resize(len);
  return sig;
}

std::string SigningKey::SignatureFile(std::string_view document) const {
  return base64::Encode(Sign(document)) + "\n";
}

Result<void> SigningKey::WriteNew(const std::string& path) const {
  return writeNew(impl_->key.get(), path);
}

// A public PEM is tried first, then a private one, each with a new BIO because the failed read has
// used up the first. Only the public half is encoded afterwards, so both files of a pair give the
// same identity.
Result<Identity> IdentityOf(std::string_view pem) {
  Key key;
  if (Bio bio = memoryOf(pem); bio) {
    key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  }
  if (!key) {
    if (Bio bio = memoryOf(pem); bio) {
      key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    }
  }
  if (!key) return Error::Text(ui::Tool("notExtKey"));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return Error::Text(ui::Tool("notRSA"));
  // A null pointer makes i2d_PUBKEY allocate the buffer, which is copied into spki and then freed.
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key.get(), &der);
  if (len <= 0) return Error::Text(ui::Tool("derWrite"));
  const std::string spki(reinterpret_cast<const char*>(der), std::size_t(len));
  OPENSSL_free(der);

  Identity out;
  const std::string hex = digest::Sha256Hex(spki);
  // The first 32 hex digits stand for 16 bytes of the digest. Each digit's value is added to 'a':
  // '3' becomes 'd' and 'f' becomes 'p'.
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = hex[i];
    const int v = c >= 'a' ? c - 'a' + 10 : c - '0';
    out.id += char('a' + v);
  }
  const std::string text = base64::Encode(spki);
  if (text.size() < kFragmentOffset + kFragmentLength) return Error::Text(ui::Tool("rsaSmall"));
  out.fragment = text.substr(kFragmentOffset, kFragmentLength);
  out.key = text;
  return out;
}

// The private key is on disk before the identity is derived. If a later step fails, the file
// stays, and IdentityOf can still read it.
Result<Identity> MakeExtensionKey(const std::string& path) {
  Key key(EVP_RSA_gen(2048));
  if (!key) return Error::Text(ui::Tool("makeRSA"));
  ZV_TRY(writeNew(key.get(), path));
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) {
    return Error::Text(ui::Tool("pubPemWrite"));
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return IdentityOf(std::string_view(data, std::size_t(size)));
}

}  // namespace zorvent::release
