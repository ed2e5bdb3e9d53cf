// A release host in memory: the same handlers as HttpsServer's answer the
// client's requests through its transport seam, without a socket, and a
// virtual clock that the client's waits, stalls and deadlines run on, so
// that a stall of minutes takes no time. The client above the seam is the
// real one: its redirects, host rule, retries, Retry-After, stall detection
// and cancelling are what runs. Tests of the client itself and of the real
// executable keep the real TLS server.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manifest/client.h"
#include "support/https_server.h"

namespace zorvent::testing {

// A steady clock that moves only when told to: by a sleep that stands for a
// wait, or by the host while a request stalls.
class VirtualClock {
 public:
  std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns_.load()));
  }
  void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
  // The time passed since the clock was made.
  std::chrono::nanoseconds Elapsed() const { return std::chrono::nanoseconds(ns_.load() - start_); }

 private:
  // Far from zero, as a real steady clock is.
  static constexpr std::int64_t start_ = std::int64_t(1) << 50;
  std::atomic<std::int64_t> ns_{start_};
};

// Forever, for a stall that lasts until the client gives up.
inline constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

// What goes wrong with a request, before or after the handler's answer.
struct Fault {
  // How many requests in turn it hits; kEvery: every one from now on.
  int times = 1;
  static constexpr int kEvery = -1;
  // The connection cannot be made: the request never reaches the host.
  bool refuse = false;
  // The connection is refused for the server's certificate, outside its
  // dates: the request never reaches the host.
  bool certificateDate = false;
  // Nothing arrives for this long (virtual) before the answer's head.
  std::chrono::milliseconds stallBeforeHead{0};
  // The body stops after this many bytes...
  std::optional<std::size_t> cutAfter;
  // ...and nothing more arrives for this long (virtual; kForever: until the
  // client gives up), after which the connection is reset.
  std::chrono::milliseconds stallAfterCut{0};
};

class MemoryHost {
 public:
  using Handler = HttpsServer::Handler;

  MemoryHost();
  // Waits for the handlers still running (a request the client gave up on).
  ~MemoryHost();
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  // As HttpsServer's: every GET and HEAD to host + path; unknown paths get 404.
  // A handler's content provider is asked for the whole body at once; one
  // that gives up midway drops the connection there.
  void On(const std::string& host, const std::string& path, Handler h);
  void Serve(const std::string& host, const std::string& path, std::string body);
  void Otherwise(Handler h);
  // The next requests to host + path meet these faults, one request each, in
  // turn; the requests after them are answered as usual.
  void Fail(const std::string& host, const std::string& path, std::vector<Fault> faults);

  // Client options that reach this host for the production and foreign
  // hosts, on its virtual clock: the waits between attempts advance it.
  manifest::ClientOptions Options() const;
  std::vector<SeenRequest> Seen() const;
  // Body bytes handed to clients for path.
  std::int64_t BytesSent(const std::string& path) const;
  // Ends stalled handlers.
  bool Stopping() const { return stopping_.load(); }
  const std::shared_ptr<VirtualClock>& Clock() const { return clock_; }
  // A sleep on the virtual clock, for the engine's and the run's own waits.
  std::function<void(std::chrono::nanoseconds)> Sleep() const;
  // As Trusting (https_server.h), pausing on the virtual clock.
  manifest::Trust Trusting(std::vector<std::string> keys) const;

 private:
  class Connection;
  struct Call;
  struct Answer;

  // Runs the handler for a request on a thread of the host's and waits for
  // it while the exchange wants it; nothing when the exchange gave up first.
  std::optional<Answer> answer(const SeenRequest& seen, manifest::Exchange& exchange);
  std::optional<Fault> takeFault(const std::string& key);
  void count(std::size_t index, std::size_t bytes);

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::atomic<bool> stopping_{false};
  std::atomic<int> nextPort_{40000};
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;  // "host path"
  Handler otherwise_;
  std::map<std::string, std::vector<Fault>> faults_;  // "host path"
  std::vector<SeenRequest> seen_;
  std::vector<std::int64_t> bytes_;  // by request, as seen_
  std::list<std::shared_ptr<Call>> calls_;
};

}  // namespace zorvent::testing
