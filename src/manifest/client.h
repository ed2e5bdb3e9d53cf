// The one HTTPS client every download shares: libcurl with redirects followed
// here, so that the host rule runs before every hop, and one deadline over
// connecting, all hops and the whole body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "manifest/proxy.h"

namespace zorvent::manifest {

// One request on one connection, the way the client asks its transport: no
// redirect followed and nothing tried again below it. Redirects, the host
// rule, retries, Retry-After, stall detection and cancelling are the
// client's own, above the transport.
struct Request {
  std::string url;
  std::vector<std::string> headers;   // "Name: value", the caller's alone
  std::chrono::milliseconds timeout;  // over the whole exchange
  bool headOnly = false;              // HEAD: the answer's head, no body
};

// What a transport hands up while a request runs. false from any of them
// stops the transfer (Ending::Stopped).
class Exchange {
 public:
  virtual ~Exchange() = default;
  // Each line of each header block as received ("HTTP/1.1 200 OK\r\n",
  // "Name: value\r\n"), an interim answer's too, and the blank line that
  // ends a block.
  virtual bool Line(std::string_view line) = 0;
  virtual bool Body(std::string_view chunk) = 0;
  // Called now and then while the request runs, received being the body
  // bytes so far, also while nothing arrives.
  virtual bool Progress(std::int64_t received) = 0;
};

// How a request ended.
struct Ending {
  enum How { Done, Stopped, TimedOut, Failed };
  How how = Done;
  std::string error;             // what failed, for Failed
  bool certificateDate = false;  // the server's certificate refused for its dates alone
  // The last answer's Location made absolute on the request's URL; empty
  // when it had none.
  std::string redirect;
};

// A connection to release hosts: libcurl over TLS in production, an
// in-memory host in tests.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Ending Perform(const Request& request, Exchange& exchange) = 0;
};

struct ClientOptions {
  // Covers connecting, every redirect and reading the whole body.
  std::chrono::milliseconds timeout = std::chrono::seconds(300);
  // Test seams: a CA bundle instead of the system's own (found in the
  // places systems keep it), and curl CONNECT_TO entries
  // ("host:443:127.0.0.1:port") that keep the real host names in every URL.
  // Production sets neither.
  std::string caFile;
  std::vector<std::string> connectTo;

  // Retries, all inside the one deadline: a failed connection, a reset, a
  // stalled transfer and the answers 408, 429, 500, 502, 503 and 504 are tried
  // again, up to attempts in all, after about retryBase, twice that, four
  // times that (with random jitter), or after the server's Retry-After when
  // it fits in what is left. A wait that does not fit ends the request with
  // the error of the attempt at hand.
  int attempts = 3;
  std::chrono::milliseconds retryBase = std::chrono::seconds(1);
  // An attempt that receives nothing for this long is abandoned.
  std::chrono::milliseconds stall = std::chrono::seconds(30);
  // The wait between attempts; a real sleep when empty.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The clock of the deadline and of stall detection; the steady clock when
  // empty.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Makes the connection of a client and of each of its siblings; libcurl's
  // (with caFile and connectTo above) when empty. A test seam too.
  std::function<std::unique_ptr<Transport>()> transport;
};

// The final response's status line and declared length, known before any body.
struct Head {
  long status = 0;
  std::optional<std::int64_t> contentLength;
};

enum class More { Yes, No };

// What the caller does with the final response: judge the head, then take the
// body in chunks. An error from either ends the exchange and is returned as
// it is; More::No stops reading without an error.
// reset, when set, lets an attempt that broke after some body be tried again:
// it forgets what body had taken.
// resume, when set as well, lets that attempt continue instead of starting
// over, if the first answer said the server takes byte ranges and named its
// file (a strong ETag, or Last-Modified): the next request asks for the rest
// with Range and If-Range. A 206 answer that continues at the right byte is
// announced by resume(bytes kept so far) and its body follows; any other
// answer is a fresh start (reset, then head as usual).
struct Receiver {
  std::function<Result<void>(const Head&)> head;
  std::function<Result<More>(std::string_view)> body;
  std::function<void()> reset;
  std::function<Result<void>(std::int64_t kept)> resume;
};

// What the retries of a client did since it was last asked.
struct Retries {
  int count = 0;
  std::string last;  // why the last retry was made
};

// What caused a failure, beside its kind and text, where a person is told
// more than the kind: the server's certificate judged outside its dates (a
// computer clock off by days), a manifest's signature file not there.
enum class Cause { CertificateDate = 1, SignatureMissing = 2 };
std::error_code CauseCode(Cause c);
bool HasCause(const Error& e, Cause c);

class Client {
 public:
  virtual ~Client() = default;
  // GET url with the extra headers ("Name: value"). Transport failures wrap
  // Network; refused redirects wrap Verify.
  virtual Result<void> Get(const Context& ctx, const std::string& url,
                           const std::vector<std::string>& headers, const Receiver& receiver) = 0;
  // The retries made since the last call, which clears them.
  virtual Retries TakeRetries() { return {}; }
  // Another client like this one with a connection of its own, for a
  // transfer made at the same time from another thread; its retries count
  // with this client's. None when the client cannot make one.
  virtual std::unique_ptr<Client> Sibling() { return nullptr; }
  // Makes the connection to url's host now, asking for url's head only
  // (HEAD, with the extra headers), so that a transfer made later need not
  // wait for it. One attempt, no redirect followed; nothing is told: after a
  // failure the next transfer connects as it would have.
  virtual void Connect(const Context& /*ctx*/, const std::string& /*url*/,
                       const std::vector<std::string>& /*headers*/) {}
};

std::unique_ptr<Client> NewClient(ClientOptions options = {});

// At most this many redirects are followed in one exchange.
inline constexpr int kMaxRedirects = 4;

}  // namespace zorvent::manifest
