/*
 * Relays bytes between a client and one fixed loopback port, whatever host the CONNECT line names.
 * One thread accepts connections and starts another for each client, which reads the request head,
 * records its first line, answers it and then copies both ways until either side ends. Those
 * threads and Requests() share the recorded lines under mu_, and the destructor raises stopping_
 * and joins them all.
 */
#include "support/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace zorvent::testing {
namespace {

int connectLocal(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the buffer, so this loops over the rest. MSG_NOSIGNAL turns a write
// to a closed connection into an error return; otherwise SIGPIPE would end the whole test program.
bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

ConnectProxy::ConnectProxy(int targetPort) : targetPort_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(listener_, 16), 0);
  // The address was bound with port 0, which lets the system pick a free port; only getsockname
  // tells which one it was.
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      if (stopping_) {
        ::close(client);
        return;
      }
      std::lock_guard<std::mutex> lock(mu_);
      tunnels_.emplace_back([this, client] { serve(client); });
    }
  });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  acceptor_.join();
  // With the acceptor joined, nothing adds to tunnels_ any more, so this walk needs no lock.
  for (auto& t : tunnels_) t.join();
}

std::vector<std::string> ConnectProxy::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(client);
      return;
    }
    head.append(buf, size_t(n));
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(head.substr(0, head.find("\r\n")));
  }
  int upstream = head.rfind("CONNECT ", 0) == 0 ? connectLocal(targetPort_) : -1;
  if (upstream < 0) {
    const char* no = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    sendAll(client, no, strlen(no));
    ::close(client);
    return;
  }
  const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  sendAll(client, ok, strlen(ok));
  // One recv can carry bytes past the blank line, and these already belong to the tunnel. They go
  // upstream before the loop starts, since poll would not report them again; the 4 skips the blank
  // line's "\r\n\r\n".
  const std::string rest = head.substr(head.find("\r\n\r\n") + 4);
  if (!rest.empty()) sendAll(upstream, rest.data(), rest.size());
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  while (!stopping_) {
    // The 100 ms limit lets an idle tunnel notice stopping_, so the destructor's join does not
    // wait for traffic.
    if (::poll(fds, 2, 100) < 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // A recv of 0 is the peer's end of stream. Either side ending, or a failed send to the
      // other, ends both directions.
      done = n <= 0 || !sendAll(fds[1 - i].fd, buf, size_t(n));
    }
    if (done) break;
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace zorvent::testing
