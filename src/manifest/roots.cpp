#include "manifest/roots.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/platform/fs.h"

namespace zorvent::manifest {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// One DER element: where its content starts and how long it is.
struct Element {
  std::size_t header = 0;
  std::size_t length = 0;
};

std::optional<Element> element(std::string_view der) {
  if (der.size() < 2) return std::nullopt;
  const auto first = static_cast<unsigned char>(der[1]);
  Element e{2, first};
  if ((first & 0x80) != 0) {
    const std::size_t bytes = first & 0x7f;
    if (bytes == 0 || bytes > 4 || der.size() < 2 + bytes) return std::nullopt;
    e.length = 0;
    for (std::size_t i = 0; i < bytes; ++i)
      e.length = (e.length << 8) | static_cast<unsigned char>(der[2 + i]);
    e.header += bytes;
  }
  if (e.length > der.size() - e.header) return std::nullopt;
  return e;
}

// The subject of a DER certificate, still encoded: the sixth element of the
// signed part when it starts with a version, the fifth otherwise.
std::optional<std::string_view> subjectOf(std::string_view der) {
  auto cert = element(der);
  if (!cert || der[0] != 0x30) return std::nullopt;
  std::string_view body = der.substr(cert->header, cert->length);
  auto signedPart = element(body);
  if (!signedPart || body[0] != 0x30) return std::nullopt;
  std::string_view rest = body.substr(signedPart->header, signedPart->length);
  // version [0], serial, signature algorithm, issuer, validity, subject
  const int skip = !rest.empty() && static_cast<unsigned char>(rest[0]) == 0xa0 ? 5 : 4;
  for (int i = 0; i < skip; ++i) {
    auto e = element(rest);
    if (!e) return std::nullopt;
    rest.remove_prefix(e->header + e->length);
  }
  auto subject = element(rest);
  if (!subject || rest[0] != 0x30) return std::nullopt;
  return rest.substr(0, subject->header + subject->length);
}

// A block's base64, its line ends left out; none when it is not base64.
std::optional<std::string> decodeBlock(std::string_view block) {
  std::string text;
  text.reserve(block.size());
  for (char c : block) {
    if (c != '\n' && c != '\r') text.push_back(c);
  }
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string der(text.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the fill as bytes.
  std::size_t fill = 0;
  while (fill < 2 && text[text.size() - 1 - fill] == '=') ++fill;
  der.resize(std::size_t(n) - fill);
  return der;
}

}  // namespace

struct Roots::Index {
  struct Entry {
    std::string der;
    std::string_view subject;   // within der, as encoded
    X509_NAME* name = nullptr;  // the subject as the library compares names
    X509* decoded = nullptr;    // once a chain has needed it
  };
  std::vector<Entry> entries;
  mutable std::mutex mu;  // guards every Entry::name and Entry::decoded

  ~Index() {
    for (auto& e : entries) {
      X509_NAME_free(e.name);
      X509_free(e.decoded);
    }
  }

  // Whether entry i's subject is issuer: byte for byte, or (canonical) as
  // the library compares names, which ignores case, spacing and string types
  // (the subject decoded once, when first asked so).
  bool names(std::size_t i, const X509_NAME* issuer, bool canonical) {
    Entry& e = entries[i];
    if (!canonical) {
      const unsigned char* der = nullptr;
      std::size_t length = 0;
      return X509_NAME_get0_der(issuer, &der, &length) == 1 &&
             std::string_view(reinterpret_cast<const char*>(der), length) == e.subject;
    }
    std::lock_guard<std::mutex> lock(mu);
    if (e.name == nullptr) {
      const auto* p = reinterpret_cast<const unsigned char*>(e.subject.data());
      e.name = d2i_X509_NAME(nullptr, &p, long(e.subject.size()));
      if (e.name == nullptr) return false;
    }
    return X509_NAME_cmp(e.name, issuer) == 0;
  }

  // The certificate of entry i, decoded on first use; null when it does not
  // parse as a whole (the library then never sees it, as it would refuse it).
  X509* cert(std::size_t i) {
    std::lock_guard<std::mutex> lock(mu);
    Entry& e = entries[i];
    if (e.decoded == nullptr) {
      const auto* p = reinterpret_cast<const unsigned char*>(e.der.data());
      e.decoded = d2i_X509(nullptr, &p, long(e.der.size()));
    }
    return e.decoded;
  }

  // Puts into store every certificate whose subject the library takes for
  // the name of a certificate of the chain or of its issuer (libcurl lets a
  // certificate of the bundle anchor a chain wherever it stands in it), and
  // those that may issue them in turn.
  void addIssuers(X509_STORE* store, const std::vector<X509*>& chain) {
    std::vector<bool> added(entries.size(), false);
    std::vector<const X509_NAME*> todo;
    for (X509* c : chain) {
      todo.push_back(X509_get_subject_name(c));
      todo.push_back(X509_get_issuer_name(c));
    }
    while (!todo.empty()) {
      const X509_NAME* name = todo.back();
      todo.pop_back();
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (added[i] || !(names(i, name, false) || names(i, name, true))) continue;
        added[i] = true;
        if (X509* found = cert(i); found != nullptr && X509_STORE_add_cert(store, found) == 1)
          todo.push_back(X509_get_issuer_name(found));
      }
    }
  }
};

namespace {

int verifyChain(X509_STORE_CTX* ctx, void* arg) {
  auto* index = static_cast<Roots::Index*>(arg);
  std::vector<X509*> chain;
  if (X509* leaf = X509_STORE_CTX_get0_cert(ctx); leaf != nullptr) chain.push_back(leaf);
  if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(ctx); sent != nullptr) {
    for (int i = 0; i < sk_X509_num(sent); ++i) chain.push_back(sk_X509_value(sent, i));
  }
  index->addIssuers(X509_STORE_CTX_get0_store(ctx), chain);
  return X509_verify_cert(ctx);
}

}  // namespace

Roots::Roots(std::unique_ptr<Index> index) : index_(std::move(index)) {}
Roots::~Roots() = default;

std::shared_ptr<const Roots> Roots::Shared(const std::string& path) {
  static std::mutex mu;
  // Kept to the end of the process: contexts made by any connection point
  // at them.
  static auto* loaded = new std::map<std::string, std::shared_ptr<const Roots>>();
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = loaded->find(path); it != loaded->end()) return it->second;

  std::shared_ptr<const Roots> roots;
  if (auto text = file::Read(path); text.ok()) {
    auto index = std::make_unique<Index>();
    bool whole = true;
    std::string_view rest = *text;
    for (auto at = rest.find(kBegin); at != std::string_view::npos; at = rest.find(kBegin)) {
      rest.remove_prefix(at + kBegin.size());
      const auto end = rest.find(kEnd);
      if (end == std::string_view::npos) {
        whole = false;
        break;
      }
      auto der = decodeBlock(rest.substr(0, end));
      rest.remove_prefix(end + kEnd.size());
      if (!der || !subjectOf(*der)) {
        whole = false;
        break;
      }
      index->entries.push_back({.der = std::move(*der)});
    }
    // The subjects point into each entry's own string, now that none moves.
    for (auto& e : index->entries) e.subject = *subjectOf(e.der);
    // Anything but plain certificates (trust settings, revocation lists,
    // blocks under other names, a block that does not parse) is left to the
    // library's own reading.
    std::size_t blocks = 0;
    for (auto at = text->find("-----BEGIN "); at != std::string::npos;
         at = text->find("-----BEGIN ", at + 1)) {
      ++blocks;
    }
    const bool plain = blocks == index->entries.size();
    if (whole && plain && !index->entries.empty()) roots.reset(new Roots(std::move(index)));
  }
  (*loaded)[path] = roots;
  return roots;
}

void Roots::Serve(void* sslContext) const {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), verifyChain, index_.get());
}

std::size_t Roots::Count() const {
  return index_->entries.size();
}

std::size_t Roots::Decoded() const {
  std::lock_guard<std::mutex> lock(index_->mu);
  std::size_t n = 0;
  for (const auto& e : index_->entries) n += e.decoded != nullptr ? 1 : 0;
  return n;
}

}  // namespace zorvent::manifest
