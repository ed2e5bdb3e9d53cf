#include "support/devtools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/base64.h"

namespace zorvent::testing {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : int(left);
}

}  // namespace

DevTools::DevTools(int port, const std::string& path) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    err_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    err_ = std::string("connect: ") + std::strerror(errno);
    return;
  }
  std::random_device rd;
  std::string nonce(16, '\0');
  for (char& c : nonce) c = char(rd());
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: " +
                              base64::Encode(nonce) + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    err_ = "the handshake could not be sent";
    return;
  }
  // The answer's head, byte by byte up to the blank line: a frame may follow.
  std::string head;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (head.find("\r\n\r\n") == std::string::npos) {
    char c;
    if (!readExactly(&c, 1, deadline)) return;
    head += c;
  }
  if (head.rfind("HTTP/1.1 101", 0) != 0) {
    err_ = "no WebSocket upgrade: " + head;
    return;
  }
  open_ = true;
}

DevTools::~DevTools() {
  if (fd_ >= 0) ::close(fd_);
}

bool DevTools::readExactly(char* out, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready <= 0) {
      err_ = ready == 0 ? "no answer in time" : std::string("poll: ") + std::strerror(errno);
      return false;
    }
    const ssize_t got = ::recv(fd_, out, n, 0);
    if (got <= 0) {
      err_ = got == 0 ? "the browser closed the connection" : std::strerror(errno);
      return false;
    }
    out += got;
    n -= std::size_t(got);
  }
  return true;
}

bool DevTools::sendText(const std::string& text) {
  // Client frames are masked (RFC 6455): FIN + text, then the length.
  std::string frame(1, char(0x81));
  if (text.size() < 126) {
    frame += char(0x80 | text.size());
  } else if (text.size() < 65536) {
    frame += char(0x80 | 126);
    frame += char(text.size() >> 8);
    frame += char(text.size() & 0xff);
  } else {
    frame += char(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame += char((std::uint64_t(text.size()) >> (8 * i)) & 0xff);
  }
  std::random_device rd;
  char mask[4];
  for (char& m : mask) m = char(rd());
  frame.append(mask, 4);
  for (std::size_t i = 0; i < text.size(); ++i) frame += char(text[i] ^ mask[i % 4]);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      err_ = std::string("send: ") + std::strerror(errno);
      return false;
    }
    sent += std::size_t(n);
  }
  return true;
}

std::optional<std::string> DevTools::receive(Clock::time_point deadline) {
  std::string message;
  for (;;) {
    unsigned char head[2];
    if (!readExactly(reinterpret_cast<char*>(head), 2, deadline)) return std::nullopt;
    const bool fin = (head[0] & 0x80) != 0;
    const int opcode = head[0] & 0x0f;
    std::uint64_t len = head[1] & 0x7f;
    if (len >= 126) {
      unsigned char ext[8];
      const std::size_t n = len == 126 ? 2 : 8;
      if (!readExactly(reinterpret_cast<char*>(ext), n, deadline)) return std::nullopt;
      len = 0;
      for (std::size_t i = 0; i < n; ++i) len = len << 8 | ext[i];
    }
    std::string payload(len, '\0');
    if (len > 0 && !readExactly(payload.data(), len, deadline)) return std::nullopt;
    if (opcode == 0x8) {
      err_ = "the browser closed the WebSocket";
      return std::nullopt;
    }
    if (opcode == 0x9) {  // ping: the same payload back
      std::string pong(1, char(0x8a));
      pong += char(0x80 | payload.size());
      pong.append(4, '\0');  // a zero mask leaves the payload as it is
      pong += payload;
      (void)::send(fd_, pong.data(), pong.size(), MSG_NOSIGNAL);
      continue;
    }
    if (opcode == 0xa) continue;
    message += payload;
    if (fin) return message;
  }
}

std::optional<nlohmann::json> DevTools::Call(const std::string& method,
                                             const nlohmann::json& params,
                                             const std::string& sessionId,
                                             std::chrono::milliseconds limit) {
  if (!open_) return std::nullopt;
  const int id = ++next_;
  nlohmann::json command{{"id", id}, {"method", method}, {"params", params}};
  if (!sessionId.empty()) command["sessionId"] = sessionId;
  if (!sendText(command.dump())) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto text = receive(deadline);
    if (!text) return std::nullopt;
    const auto answer = nlohmann::json::parse(*text, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) continue;
    if (!answer.contains("id") || answer["id"] != id) continue;  // events, other answers
    if (answer.contains("error")) {
      err_ = method + ": " + answer["error"].dump();
      return std::nullopt;
    }
    return answer.value("result", nlohmann::json::object());
  }
}

std::optional<std::string> DevTools::EvaluateInWorker(const std::string& urlPrefix,
                                                      const std::string& expression) {
  auto targets = Call("Target.getTargets");
  if (!targets) return std::nullopt;
  std::string targetId;
  for (const auto& t : (*targets)["targetInfos"]) {
    if (t.value("type", "") == "service_worker" && t.value("url", "").rfind(urlPrefix, 0) == 0) {
      targetId = t.value("targetId", "");
    }
  }
  if (targetId.empty()) return std::nullopt;
  auto attached = Call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
  if (!attached) return std::nullopt;
  const std::string session = attached->value("sessionId", "");
  auto value =
      Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
  (void)Call("Target.detachFromTarget", {{"sessionId", session}});
  if (!value || value->contains("exceptionDetails")) return std::nullopt;
  const auto& result = (*value)["result"];
  if (!result.contains("value") || !result["value"].is_string()) return std::nullopt;
  return result["value"].get<std::string>();
}

}  // namespace zorvent::testing
