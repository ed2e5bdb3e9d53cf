/*
 * Makes a certificate authority and a server certificate with OpenSSL and writes them as PEM
 * files, and can issue the same authority again under a name in other bytes. Each certificate goes
 * through the same order: names, dates and key first, then extensions, then the signature, which
 * covers all of them. Anything changed after signing would make the certificate fail verification.
 */
#include "support/tls.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace zorvent::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key newKey() {
  // EVP_EC_gen is a macro that casts const away, which -Wcast-qual refuses.
  char curve[] = "prime256v1";
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve), EVP_PKEY_free);
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives the extension code both certificates: "hash" is computed from the subject's
  // public key, while "keyid" is copied from the issuer's subject key identifier. The authority
  // must therefore have that extension before the server's "keyid" is added.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  // ASSERT_NE returns from the enclosing function without a value, so this helper has to stay
  // void.
  ASSERT_NE(ext, nullptr) << value;
  // X509_add_ext stores a copy, at the end for -1, so the original is still freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
             Validity validity = {}) {
  Cert cert(X509_new(), X509_free);
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.from);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.to);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // Without an issuer the certificate names itself, so the subject must be complete before this
  // copy.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  (void)issuerKey;
  // Still unsigned: the caller adds the extensions and then signs.
  return cert;
}

void writePEM(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TestPKI MakePKI(const std::string& dir, const std::vector<std::string>& hosts, Validity validity,
                const std::string& authority) {
  Key caKey = newKey();
  // validity is not passed here: the authority keeps the default dates, so an expired server
  // certificate can be tested under a valid authority.
  Cert ca = newCert(caKey.get(), authority.c_str(), nullptr, caKey.get(), 1);
  addExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  X509_sign(ca.get(), caKey.get(), EVP_sha256());

  Key serverKey = newKey();
  Cert server = newCert(serverKey.get(), hosts.empty() ? "localhost" : hosts[0].c_str(), ca.get(),
                        caKey.get(), 2, validity);
  std::string san = "IP:127.0.0.1";
  for (const auto& h : hosts) san += ",DNS:" + h;
  addExt(server.get(), ca.get(), NID_subject_alt_name, san);
  addExt(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExt(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
  X509_sign(server.get(), caKey.get(), EVP_sha256());

  TestPKI pki{dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem", dir + "/ca-key.pem"};
  writePEM(pki.caFile, ca.get(), nullptr);
  writePEM(pki.caKeyFile, nullptr, caKey.get());
  writePEM(pki.certFile, server.get(), nullptr);
  writePEM(pki.keyFile, nullptr, serverKey.get());
  return pki;
}

void WriteRenamedAuthority(const TestPKI& pki, const std::string& path) {
  FILE* f = std::fopen(pki.caFile.c_str(), "r");
  ASSERT_NE(f, nullptr) << pki.caFile;
  Cert ca(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
  std::fclose(f);
  f = std::fopen(pki.caKeyFile.c_str(), "r");
  ASSERT_NE(f, nullptr) << pki.caKeyFile;
  Key key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(f);
  ASSERT_TRUE(ca && key);
  // The call returns the length without the terminating zero, or -1 when there is no common name.
  // Cutting cn to n keeps the padding out of the new name.
  std::string cn(256, '\0');
  const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(ca.get()), NID_commonName,
                                          cn.data(), int(cn.size()));
  ASSERT_GT(n, 0);
  cn.resize(std::size_t(n));
  for (char& c : cn) c = char(std::tolower(static_cast<unsigned char>(c)));

  Cert renamed(X509_new(), X509_free);
  X509_set_version(renamed.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(renamed.get()), 3);
  X509_set1_notBefore(renamed.get(), X509_get0_notBefore(ca.get()));
  X509_set1_notAfter(renamed.get(), X509_get0_notAfter(ca.get()));
  // Keeping the authority's key means server certificates it already signed also verify against
  // this one, and "hash" below yields the same key identifier that they refer to.
  X509_set_pubkey(renamed.get(), key.get());
  X509_NAME* name = X509_get_subject_name(renamed.get());
  X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                             reinterpret_cast<const unsigned char*>(cn.data()), int(cn.size()), -1,
                             0);
  X509_set_issuer_name(renamed.get(), name);
  addExt(renamed.get(), renamed.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(renamed.get(), renamed.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(renamed.get(), renamed.get(), NID_subject_key_identifier, "hash");
  X509_sign(renamed.get(), key.get(), EVP_sha256());
  writePEM(path, renamed.get(), nullptr);
}

}  // namespace zorvent::testing
