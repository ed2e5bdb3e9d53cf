#pragma once

#include <memory>
#include <string>

namespace zorvent::manifest {

// A CA bundle's certificates, read once per process and decoded only when a
// peer's chain names one of them. Decoding every certificate of a system
// bundle (about 150) takes the TLS library some 20 ms of processor time, and
// every connection would pay it again; indexing them by subject takes a tenth
// of that, once.
class Roots {
 public:
  Roots(const Roots&) = delete;
  Roots& operator=(const Roots&) = delete;
  ~Roots();

  // The bundle at path, read on the first call for that path; none when it
  // cannot be read or holds no certificate that parses (the caller then hands
  // the file to the TLS library as it is, which reports it).
  static std::shared_ptr<const Roots> Shared(const std::string& path);

  // Makes the TLS context (an OpenSSL SSL_CTX) verify its peers against these
  // certificates: before the chain is checked, the ones named by any
  // certificate of the chain (as its subject or its issuer), and those that
  // issue them, go into the context's store. Verification itself is the
  // library's own, hostnames and dates included.
  void Serve(void* sslContext) const;

  // How many certificates the bundle holds, and how many a chain has needed
  // so far.
  std::size_t Count() const;
  std::size_t Decoded() const;

  struct Index;  // the certificates as read, in roots.cpp

 private:
  explicit Roots(std::unique_ptr<Index> index);
  std::unique_ptr<Index> index_;
};

}  // namespace zorvent::manifest
