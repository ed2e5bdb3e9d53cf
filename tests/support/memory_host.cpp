/*
 * Answers the client's requests inside the process, with no sockets and no TLS.
 * Connection::Perform parses the URL, takes any planned fault, logs the request and has
 * MemoryHost::answer run the handler on its own thread; it then replays the answer through the
 * exchange as a status line, headers and body chunks. Stalls and the client's sleeps move a shared
 * virtual clock instead of waiting in real time. mu_ guards the handlers, faults, running calls
 * and logs, and is released while a handler runs. Connections keep a reference to the host, so the
 * host must outlive them.
 */
#include "support/memory_host.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "consts/consts.h"

namespace zorvent::testing {
namespace {

using std::chrono::milliseconds;

// How far the virtual clock moves between two progress calls of a stall.
constexpr milliseconds kStep(10);
// libcurl's largest write: a body arrives in chunks of at most this size.
constexpr std::size_t kChunk = 16384;

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
  // be.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The parts of a URL the host reads: "https://host[:port]/path?query".
struct Target {
  // scheme and host are in lower case; origin keeps the spelling of the URL, so its size is also
  // the offset at which the path begins there.
  std::string scheme, host, port, path, origin;
};

std::optional<Target> parse(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos) return std::nullopt;
  Target t;
  t.scheme = lower(url.substr(0, colon));
  const auto start = colon + 3;
  const auto slash = url.find_first_of("/?#", start);
  const std::string authority =
      url.substr(start, slash == std::string::npos ? slash : slash - start);
  t.origin = url.substr(0, slash == std::string::npos ? url.size() : slash);
  const auto portAt = authority.rfind(':');
  t.host = lower(authority.substr(0, portAt));
  if (portAt != std::string::npos) t.port = authority.substr(portAt + 1);
  std::string rest = slash == std::string::npos ? "/" : url.substr(slash);
  if (rest.front() != '/') rest = "/" + rest;
  t.path = rest.substr(0, rest.find_first_of("?#"));
  return t;
}

// A Location made absolute on the URL it answered, as libcurl does.
std::string resolve(const Target& base, const std::string& url, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  if (location.starts_with("//")) return base.scheme + ":" + location;
  if (location.starts_with("/")) return base.origin + location;
  const std::string path = url.substr(0, url.find_first_of("?#", base.origin.size()));
  return path.substr(0, path.rfind('/') + 1) + location;
}

}  // namespace

// A handler's answer, as the host sends it.
struct MemoryHost::Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A content provider gave up after body: the connection drops there.
  bool dropped = false;
  std::size_t declared = 0;  // the length the answer declared
};

namespace {

// The body a content provider makes, asked from the start: all of it, or
// what it gave before it gave up (the connection dropped). A provider without
// a length ends with its sink's done; one that gives nothing a thousand times
// over has given up too.
template <class Answer>
void provideBody(httplib::Response& res, Answer& a) {
  httplib::DataSink sink;
  bool done = false;
  sink.write = [&a](const char* d, size_t n) {
    a.body.append(d, n);
    return true;
  };
  sink.is_writable = [] { return true; };
  sink.done = [&done] { done = true; };
  const std::size_t length = res.content_length_;
  // Each call continues where the body ends: with a length of 10 and 4 bytes given, the provider
  // is asked for 6 bytes from offset 4. A length of 0 means none was declared, and then only done
  // or giving up ends the loop. idle counts calls in a row that added nothing and starts over with
  // any progress.
  for (int idle = 0; !done && (length == 0 || a.body.size() < length);) {
    const std::size_t before = a.body.size();
    if (!res.content_provider_(before, length > 0 ? length - before : 0, sink) || idle > 1000) {
      a.dropped = true;
      break;
    }
    idle = a.body.size() == before ? idle + 1 : 0;
  }
  // The library's Response passes this flag to the provider's releaser when it is destroyed, so it
  // must be set before then.
  res.content_provider_success_ = !a.dropped;
}

}  // namespace

// One handler running on a thread of the host's.
struct MemoryHost::Call {
  // Shared by the handler's thread, the host's list and the waiting request, so it lives on when
  // the request gives up. mu covers done and answer until the thread has been joined.
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Answer answer;
};

// One connection of one client: its own port number, as a socket's.
class MemoryHost::Connection final : public manifest::Transport {
 public:
  Connection(MemoryHost& host, int port) : host_(host), port_(port) {}

  // Performs one request and never follows a redirect itself: the resolved URL goes back in the
  // Ending. A request turned away for its scheme, host or port, or by a refuse or certificateDate
  // fault, ends before it is logged, so Seen lists only those that got through to the host.
  manifest::Ending Perform(const manifest::Request& request,
                           manifest::Exchange& exchange) override {
    using manifest::Ending;
    VirtualClock& clock = *host_.clock_;
    const auto start = clock.Now();
    const auto target = parse(request.url);
    if (!target || target->scheme != "https") {
      return {.how = Ending::Failed, .error = "Unsupported protocol"};
    }
    const std::string apex(consts::ApexDomain()), download(consts::DownloadHost());
    if (target->host != apex && target->host != download && target->host != kForeignHost) {
      return {.how = Ending::Failed, .error = "Could not resolve host: " + target->host};
    }
    if (!target->port.empty() && target->port != "443") {
      return {.how = Ending::Failed,
              .error = "Failed to connect to " + target->host + " port " + target->port +
                       " after 0 ms: Couldn't connect to server"};
    }
    SeenRequest seen{target->host, target->path, request.headOnly ? "HEAD" : "GET", {}, port_};
    seen.headers["host"] = target->host;
    for (const auto& h : request.headers) {
      const auto colon = h.find(':');
      if (colon == std::string::npos) continue;
      std::string value = h.substr(colon + 1);
      // Drops the spaces after the colon; a value of spaces alone becomes empty, as erase then
      // runs to the end.
      value.erase(0, value.find_first_not_of(' '));
      seen.headers[lower(h.substr(0, colon))] = value;
    }
    // Taken even when the handler would answer with a 404, and used up by this request unless it
    // is set to repeat forever.
    const Fault fault = host_.takeFault(seen.host + " " + seen.path).value_or(Fault{});
    if (fault.refuse) {
      return {.how = Ending::Failed,
              .error = "Failed to connect to " + target->host +
                       " port 443 after 0 ms: Couldn't connect to server"};
    }
    if (fault.certificateDate) {
      return {.how = Ending::Failed,
              .error = "SSL certificate problem: certificate has expired",
              .certificateDate = true};
    }
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(host_.mu_);
      // seen_ and bytes_ grow together under one lock, so index names the same request in both;
      // BytesSent relies on that.
      index = host_.seen_.size();
      host_.seen_.push_back(seen);
      host_.bytes_.push_back(0);
    }
    auto got = host_.answer(seen, exchange);
    if (!got) return {.how = Ending::Stopped};
    Answer& a = *got;
    {
      std::lock_guard<std::mutex> lock(host_.mu_);
      // Recorded before rangeOf shortens the body, so the log holds the size of the handler's
      // whole answer even for a resumed download.
      host_.seen_[index].body = a.body.size();
    }
    rangeOf(seen, a);

    // Waits on the virtual clock: a stall, with the client's progress calls
    // that detect it, up to the request's own timeout.
    auto stall = [&](milliseconds d, std::int64_t received) -> std::optional<Ending> {
      // Time moves in whole steps: a stall of 25 ms takes three and lasts 30 ms. The timeout
      // counts from the start of Perform, so a stall before the head also uses up time for one
      // after the cut. With kForever only the timeout or the client's Progress ends the loop.
      for (milliseconds waited{0}; d == kForever || waited < d; waited += kStep) {
        clock.Advance(kStep);
        if (clock.Now() - start >= request.timeout) return Ending{.how = Ending::TimedOut};
        if (!exchange.Progress(received)) return Ending{.how = Ending::Stopped};
      }
      return std::nullopt;
    };
    if (fault.stallBeforeHead.count() > 0) {
      if (auto end = stall(fault.stallBeforeHead, 0)) return *end;
    }
    if (!exchange.Line("HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n")) {
      return {.how = Ending::Stopped};
    }
    std::string location;
    for (const auto& [name, value] : a.headers) {
      if (lower(name) == "location") location = value;
      if (!exchange.Line(name + ": " + value + "\r\n")) return {.how = Ending::Stopped};
    }
    if (!exchange.Line("\r\n")) return {.how = Ending::Stopped};
    // Set from any Location header, whatever the status; the last one wins if there are several.
    const std::string redirect = location.empty() ? "" : resolve(*target, request.url, location);
    // The handler has run in full and Content-Length has been sent, but no body follows and the
    // byte count stays at 0.
    if (request.headOnly) {
      if (!exchange.Progress(0)) return {.how = Ending::Stopped};
      return {.redirect = redirect};
    }
    // A cut past the end of the body sends all of it, yet the request still ends as a failure
    // below.
    const std::size_t until = std::min(a.body.size(), fault.cutAfter.value_or(a.body.size()));
    std::size_t sent = 0;
    while (sent < until) {
      // A body of 40000 bytes goes out as 16384, 16384 and 7232.
      const std::size_t n = std::min(kChunk, until - sent);
      // Counted before the client sees the chunk, so one that it refuses is included.
      host_.count(index, n);
      if (!exchange.Body(std::string_view(a.body).substr(sent, n))) return {.how = Ending::Stopped};
      sent += n;
      if (!exchange.Progress(std::int64_t(sent))) return {.how = Ending::Stopped};
    }
    if (fault.cutAfter) {
      if (auto end = stall(fault.stallAfterCut, std::int64_t(sent))) return *end;
      return {.how = Ending::Failed, .error = "Recv failure: Connection reset by peer"};
    }
    // When 100 bytes were declared and the provider gave up after 40, the error reports 60
    // remaining. A drop with no declared length falls to the plain reset below.
    if (a.dropped && a.declared > sent) {
      return {.how = Ending::Failed,
              .error = "transfer closed with " + std::to_string(a.declared - sent) +
                       " bytes remaining to read"};
    }
    if (a.dropped)
      return {.how = Ending::Failed, .error = "Recv failure: Connection reset by peer"};
    // An empty body never enters the loop above, so this gives the client a chance to stop there
    // too.
    if (!exchange.Progress(std::int64_t(sent))) return {.how = Ending::Stopped};
    return {.redirect = redirect};
  }

 private:
  // A range asked for on a whole answer: the rest from that byte, as the
  // TLS server's library answers it.
  static void rangeOf(const SeenRequest& seen, Answer& a) {
    auto it = seen.headers.find("range");
    if (it == seen.headers.end() || a.status != 200 || a.dropped ||
        !it->second.starts_with("bytes="))
      return;
    const std::string range = it->second.substr(6);
    if (range.empty() || range.back() != '-') return;
    const std::size_t from = std::stoull(range.substr(0, range.size() - 1));
    const std::size_t size = a.body.size();
    // The old length describes the whole body; it is removed here and the new one added at the
    // end, so the client sees just one.
    std::erase_if(a.headers, [](const auto& h) { return lower(h.first) == "content-length"; });
    if (from >= size) {
      a.status = 416;
      a.body.clear();
      a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    } else {
      a.status = 206;
      a.body = a.body.substr(from);
      a.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                  std::to_string(size - 1) + "/" +
                                                  std::to_string(size));
    }
    a.headers.emplace_back("Content-Length", std::to_string(a.body.size()));
  }

  MemoryHost& host_;
  int port_;
};

MemoryHost::MemoryHost() = default;

// Joins the handlers whose requests gave up on them. The list is swapped out first so that the
// joins run without mu_: a handler that calls back into the host needs that lock to finish.
MemoryHost::~MemoryHost() {
  stopping_ = true;
  std::list<std::shared_ptr<Call>> calls;
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls.swap(calls_);
  }
  for (auto& c : calls) {
    if (c->thread.joinable()) c->thread.join();
  }
}

void MemoryHost::On(const std::string& host, const std::string& path, Handler h) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[host + " " + path] = std::move(h);
}

void MemoryHost::Otherwise(Handler h) {
  std::lock_guard<std::mutex> lock(mu_);
  otherwise_ = std::move(h);
}

void MemoryHost::Serve(const std::string& host, const std::string& path, std::string body) {
  On(host, path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
}

void MemoryHost::Fail(const std::string& host, const std::string& path, std::vector<Fault> faults) {
  std::lock_guard<std::mutex> lock(mu_);
  // Adds to the faults already planned for the path; takeFault uses them up from the front, one
  // per request.
  auto& queue = faults_[host + " " + path];
  queue.insert(queue.end(), faults.begin(), faults.end());
}

std::optional<Fault> MemoryHost::takeFault(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = faults_.find(key);
  if (it == faults_.end() || it->second.empty()) return std::nullopt;
  Fault& f = it->second.front();
  // A fault that repeats forever stays at the front, so those queued behind it are not reached.
  if (f.times == Fault::kEvery) return f;
  // Copied before the erase below destroys the original. With times at 2, the first request leaves
  // 1 and the second removes the entry.
  Fault out = f;
  if (--f.times <= 0) it->second.erase(it->second.begin());
  return out;
}

void MemoryHost::count(std::size_t index, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  bytes_[index] += std::int64_t(bytes);
}

// Runs the handler for a request and waits for its answer; an empty result means that the client
// stopped waiting.
std::optional<MemoryHost::Answer> MemoryHost::answer(const SeenRequest& seen,
                                                     manifest::Exchange& exchange) {
  Handler h;
  auto call = std::make_shared<Call>();
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = handlers_.find(seen.host + " " + seen.path);
    h = it != handlers_.end() ? it->second : otherwise_;
    // Listed before the thread starts, so the destructor can find the call if the request leaves
    // early.
    calls_.push_back(call);
  }
  // As a server's handler runs on a thread of its own: one that blocks holds
  // only its own request, and the client may give up on it meanwhile.
  call->thread = std::thread([call, h, seen] {
    httplib::Request req;
    req.method = seen.method;
    req.path = seen.path;
    req.remote_port = seen.remotePort;
    for (const auto& [name, value] : seen.headers) req.headers.emplace(name, value);
    httplib::Response res;
    Answer a;
    if (h) {
      h(req, res);
      // The library marks a status that the handler never set as -1; such an answer counts as 200.
      a.status = res.status == -1 ? 200 : res.status;
    } else {
      a.status = 404;
      res.set_content("not found", "text/plain");
    }
    a.body = std::move(res.body);
    if (res.content_provider_) provideBody(res, a);
    for (const auto& [name, value] : res.headers) {
      // A length set by the handler is left out because the one worked out below replaces it.
      if (lower(name) != "content-length") a.headers.emplace_back(name, value);
    }
    // A dropped body keeps the length its provider promised, which lets Perform tell how much is
    // missing.
    a.declared = a.dropped ? res.content_length_ : a.body.size();
    a.headers.emplace_back("Content-Length", std::to_string(a.declared));
    std::lock_guard<std::mutex> lock(call->mu);
    call->answer = std::move(a);
    call->done = true;
    call->cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(call->mu);
    // The client's progress calls go on while the handler works: a
    // cancelled client stops waiting, as it would for a server's answer.
    while (!call->cv.wait_for(lock, milliseconds(1), [&] { return call->done; })) {
      // Progress runs client code, so the lock is let go; the handler's thread needs it to deliver
      // the answer.
      lock.unlock();
      const bool more = exchange.Progress(0);
      lock.lock();
      if (!more) return std::nullopt;  // the host joins the handler later
    }
  }
  call->thread.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Removed only after the join, so an abandoned call is still listed for the destructor.
    calls_.remove(call);
  }
  // The move is spelled out because a member reached through a pointer would otherwise be copied,
  // body included.
  return std::move(call->answer);
}

manifest::ClientOptions MemoryHost::Options() const {
  manifest::ClientOptions o;
  // The clock functions hold their own copy of clock_, while the transport factory goes through
  // the host itself.
  auto clock = clock_;
  o.clock = [clock] { return clock->Now(); };
  o.sleep = [clock](milliseconds d) { clock->Advance(d); };
  auto* self = const_cast<MemoryHost*>(this);
  // Every transport gets the next port number, so requests logged with the same remotePort shared
  // a connection.
  o.transport = [self]() -> std::unique_ptr<manifest::Transport> {
    return std::make_unique<Connection>(*self, ++self->nextPort_);
  };
  // Retries as in production, only quicker, as the TLS server's options.
  o.retryBase = milliseconds(20);
  return o;
}

std::function<void(std::chrono::nanoseconds)> MemoryHost::Sleep() const {
  auto clock = clock_;
  return [clock](std::chrono::nanoseconds d) { clock->Advance(d); };
}

manifest::Trust MemoryHost::Trusting(std::vector<std::string> keys) const {
  // Starts from the shared helper, whose sleep really waits, and swaps in the virtual clock. The
  // qualifier is needed since this method's own name hides the free function.
  manifest::Trust t = testing::Trusting(std::move(keys));
  auto clock = clock_;
  t.sleep = [clock](milliseconds d) { clock->Advance(d); };
  return t;
}

std::vector<SeenRequest> MemoryHost::Seen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

std::int64_t MemoryHost::BytesSent(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::int64_t n = 0;
  // Sums over all requests to the path, on any host: a download cut after 100 bytes and resumed
  // for the other 900 counts 1000.
  for (std::size_t i = 0; i < seen_.size(); ++i) n += seen_[i].path == path ? bytes_[i] : 0;
  return n;
}

}  // namespace zorvent::testing
