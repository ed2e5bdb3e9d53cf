// A real HTTPS server on 127.0.0.1 for the client's tests. Every URL keeps
// its production host name; the client reaches this server through its
// CONNECT_TO option and trusts it through a CA made for the test.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manifest/client.h"
#include "manifest/manifest.h"
#include "support/tempdir.h"
#include "support/tls.h"

namespace httplib {
struct Request;
struct Response;
class SSLServer;
}  // namespace httplib

namespace zorvent::testing {

// A host no release ever comes from; the certificate covers it too.
inline constexpr const char* kForeignHost = "evil.example";

struct SeenRequest {
  std::string host;  // the Host header
  std::string path;
  std::string method;                          // "GET", or "HEAD" for a connection made ahead
  std::map<std::string, std::string> headers;  // names in lower case
  int remotePort = 0;                          // the same for a reused connection
  std::size_t body = 0;  // the bytes of the answer's body, when the handler set it whole
};

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // A server with its own CA on a free port; or, for tests that run the real
  // executable, with a given certificate set on a given port (443).
  HttpsServer();
  HttpsServer(const TestPKI& pki, int port);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Answers every GET to host + path; unknown paths get 404.
  void On(const std::string& host, const std::string& path, Handler h);
  // A plain 200 answer with this body.
  void Serve(const std::string& host, const std::string& path, std::string body);
  // Answers every GET that no handler above answers (instead of a 404).
  void Otherwise(Handler h);

  int port() const { return port_; }
  const std::string& caFile() const { return pki_.caFile; }
  // Client options that reach this server for the production and foreign hosts.
  manifest::ClientOptions Options() const;
  std::vector<SeenRequest> Seen() const;
  // Ends stalled handlers.
  bool Stopping() const { return stopping_.load(); }

 private:
  void start(int port);

  TempDir dir_;
  TestPKI pki_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;  // "host path"
  Handler otherwise_;
  std::vector<SeenRequest> seen_;
};

// Trust in keys, asking a mismatched pair again after a short pause.
manifest::Trust Trusting(std::vector<std::string> keys);

}  // namespace zorvent::testing
