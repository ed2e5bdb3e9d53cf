// A small client of a browser's DevTools protocol: JSON commands over a
// WebSocket on loopback, for tests that read what a real browser runs.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zorvent::testing {

class DevTools {
 public:
  // Connects to the browser endpoint path ("/devtools/browser/<id>", as the
  // browser writes it into DevToolsActivePort) on 127.0.0.1:port. Empty
  // error() on success.
  DevTools(int port, const std::string& path);
  ~DevTools();
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;

  const std::string& error() const { return err_; }

  // Sends one command (to a target's session when sessionId is given) and
  // gives its "result", or nothing when the browser answers with an error or
  // does not answer within limit (error() then says why).
  std::optional<nlohmann::json> Call(const std::string& method,
                                     const nlohmann::json& params = nlohmann::json::object(),
                                     const std::string& sessionId = "",
                                     std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The value of a JavaScript expression in the service worker whose script
  // URL begins with urlPrefix, read through a session opened for it and
  // closed again (an open session keeps a worker from being stopped as idle):
  // nothing when no such worker runs or the expression fails.
  std::optional<std::string> EvaluateInWorker(const std::string& urlPrefix,
                                              const std::string& expression);

 private:
  bool sendText(const std::string& text);
  // One whole message (fragments joined; pings answered) before deadline.
  std::optional<std::string> receive(std::chrono::steady_clock::time_point deadline);
  bool readExactly(char* out, std::size_t n, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  bool open_ = false;
  int next_ = 0;
  std::string err_;
};

}  // namespace zorvent::testing
