// A small HTTP CONNECT proxy on 127.0.0.1 that tunnels every connection to
// one local port, and remembers the CONNECT lines it was sent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvent::testing {

class ConnectProxy {
 public:
  explicit ConnectProxy(int targetPort);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  std::vector<std::string> Requests() const;

 private:
  void serve(int client);

  int targetPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> tunnels_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace zorvent::testing
