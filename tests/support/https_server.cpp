/*
 * Runs a TLS server on loopback, on a background thread, and answers GETs from a table of handlers
 * keyed by "host path". One catch-all route logs the request, picks its handler under mu_, runs it
 * with the lock released, then adds the body size to the log entry. The constructors return only
 * once the server runs or 30 seconds have passed, so a test can connect straight away. Options
 * builds client settings that send the known host names to the bound port.
 */
#include "support/https_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "consts/consts.h"

namespace zorvent::testing {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The Host header without a port.
std::string hostOnly(const std::string& host) {
  // "a.example:8443" gives "a.example", so handler keys never carry a port.
  auto colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

}  // namespace

HttpsServer::HttpsServer() {
  pki_ = MakePKI(dir_.path(), {std::string(consts::ApexDomain()),
                               std::string(consts::DownloadHost()), kForeignHost});
  start(0);
}

HttpsServer::HttpsServer(const TestPKI& pki, int port) : pki_(pki) {
  start(port);
}

// Kept apart from the constructors because ASSERT_TRUE returns from its function, which a
// constructor does not allow.
void HttpsServer::start(int port) {
  server_ = std::make_unique<httplib::SSLServer>(pki_.certFile.c_str(), pki_.keyFile.c_str());
  EXPECT_TRUE(server_->is_valid());
  // As release hosts and CDNs do: a response is not held back waiting for
  // the client's acknowledgement of the one before it on the same connection.
  server_->set_tcp_nodelay(true);
  // nginx's default; the library's own closes a connection after 5 requests.
  server_->set_keep_alive_max_count(1000);
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen{
        hostOnly(req.get_header_value("Host")), req.path, req.method, {}, req.remote_port};
    for (const auto& [name, value] : req.headers) seen.headers[lower(name)] = value;
    Handler h;
    std::size_t at = 0;
    {
      // The handler is copied out and called after the lock ends; a slow one would otherwise block
      // Seen, On and the other requests.
      std::lock_guard<std::mutex> lock(mu_);
      at = seen_.size();
      seen_.push_back(seen);
      auto it = handlers_.find(seen.host + " " + req.path);
      h = it != handlers_.end() ? it->second : otherwise_;
    }
    if (h) {
      h(req, res);
    } else {
      res.status = 404;
      res.set_content("not found", "text/plain");
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Found again by index, since requests logged meanwhile may have moved the vector's elements.
    seen_[at].body = res.body.size();
  });
  if (port == 0) {
    // Binding comes before the thread starts, so port_ is settled when the constructor returns; a
    // failed bind leaves -1.
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  EXPECT_GT(port_, 0);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Bounded: a server that never starts fails the test that needed it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server_->is_running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(server_->is_running()) << "the test HTTPS server did not start within 30 s";
}

HttpsServer::~HttpsServer() {
  // Raised before stop, so that handlers polling Stopping can return; the join waits for the
  // listening thread to end.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsServer::On(const std::string& host, const std::string& path, Handler h) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[host + " " + path] = std::move(h);
}

void HttpsServer::Otherwise(Handler h) {
  std::lock_guard<std::mutex> lock(mu_);
  otherwise_ = std::move(h);
}

void HttpsServer::Serve(const std::string& host, const std::string& path, std::string body) {
  On(host, path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
}

manifest::ClientOptions HttpsServer::Options() const {
  manifest::ClientOptions o;
  o.caFile = pki_.caFile;
  for (std::string host : {std::string(consts::ApexDomain()), std::string(consts::DownloadHost()),
                           std::string(kForeignHost)}) {
    o.connectTo.push_back(host + ":443:127.0.0.1:" + std::to_string(port_));
  }
  // Retries as in production, only quicker; tests of the waits set their own.
  o.retryBase = std::chrono::milliseconds(20);
  return o;
}

manifest::Trust Trusting(std::vector<std::string> keys) {
  return {.keys = std::move(keys),
          .recheck = std::chrono::milliseconds(20),
          .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

std::vector<SeenRequest> HttpsServer::Seen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

}  // namespace zorvent::testing
