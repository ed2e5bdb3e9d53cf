#include "manifest/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "base/digest.h"
#include "base/platform/fs.h"
#include "base/text.h"
#include "manifest/exchange.h"
#include "manifest/roots.h"
#include "manifest/url.h"
#include "ui/formats.h"

namespace zorvent::manifest {
namespace {

using std::chrono::steady_clock;

// State of one hop, fed by the transport.
struct Hop final : Exchange {
  // Both pointers are borrowed from the arguments of Get, which outlive the hop because the
  // transfer runs inside that call.
  const Context* ctx = nullptr;
  const Receiver* receiver = nullptr;
  // What decides the head: the attempt, the deadline, the retry policy, and
  // the byte a resumed request asked to start at.
  int attempt = 1;
  steady_clock::time_point deadline;
  RetryPolicy policy;
  double jitter = 1.0;
  std::optional<std::int64_t> rangeFrom;

  std::function<steady_clock::time_point()> now;  // the client's clock

  std::vector<std::string> lines;  // the header block so far
  ResponseHead head;
  bool headDone = false;
  Decision decision;
  std::optional<Error> failed;
  bool stopped = false;  // the receiver asked for no more
  bool bodyStarted = false;
  std::int64_t delivered = 0;  // body bytes the receiver took
  // Stall detection through the progress calls.
  std::chrono::milliseconds stall{0};
  steady_clock::time_point lastData;
  std::int64_t lastReceived = -1;
  bool stalled = false;

  // A redirect's or a retried answer's body is thrown away.
  bool discarding() const {
    // False until the head is complete, since decision holds only its default before that.
    return headDone && (decision.action == Action::Follow || decision.action == Action::Retry);
  }

  bool Line(std::string_view line) override;
  bool Body(std::string_view chunk) override;
  bool Progress(std::int64_t received) override;
};

// Carries out the decision on a complete head; false stops the transfer.
bool decide(Hop& hop) {
  // Measured when the head arrives, not when the attempt began, because a retry's wait has to fit
  // in what is left now.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hop.deadline - hop.now());
  hop.decision = Next(hop.head, hop.attempt, left, hop.rangeFrom, hop.policy, hop.jitter);
  switch (hop.decision.action) {
    case Action::Follow:
    case Action::Retry:
      return true;
    case Action::BadRange:
      // Stopping at the head keeps bytes from the wrong offset away from the receiver; once turns
      // this into an error.
      return false;
    case Action::Resume:
      // rangeFrom and the resume function are both set here: Next answers Resume only for a ranged
      // request, and AfterBreak offers a resume point only to a receiver that can resume.
      if (auto r = hop.receiver->resume(*hop.rangeFrom); !r.ok()) {
        hop.failed = r.error();
        return false;
      }
      return true;
    case Action::Restart:
      hop.receiver->reset();  // the server starts over
      [[fallthrough]];
    case Action::Deliver:
      if (auto r = hop.receiver->head(Head{hop.head.status, hop.head.length}); !r.ok()) {
        hop.failed = r.error();
        return false;
      }
      return true;
  }
  return true;
}

bool Hop::Line(std::string_view line) {
  if (!text::TrimSpace(line).empty()) {
    if (line.substr(0, 5) == "HTTP/") lines.clear();  // a new response begins
    lines.emplace_back(line);
    return true;
  }
  // Blank lines after the final head (after trailers) decide nothing more.
  if (headDone) return true;
  head = ParseHead(lines, std::chrono::system_clock::now());
  if (head.status < 200) return true;  // an interim answer
  headDone = true;
  return decide(*this);
}

bool Hop::Body(std::string_view chunk) {
  if (discarding()) return true;
  bodyStarted = true;
  auto r = receiver->body(chunk);
  if (!r.ok()) {
    failed = r.error();
    return false;
  }
  if (*r == More::No) {
    stopped = true;
    return false;
  }
  delivered += std::int64_t(chunk.size());
  return true;
}

bool Hop::Progress(std::int64_t received) {
  if (ctx->Cancelled()) return false;
  if (stall.count() <= 0) return true;
  const auto t = now();
  if (received != lastReceived) {
    lastReceived = received;
    lastData = t;
  } else if (t - lastData > stall) {
    stalled = true;
    return false;
  }
  return true;
}

#if !defined(_WIN32)
// The system's CA bundle. Systems keep it in different places, and the
// release executable, built on one of them, must find it on every other one;
// empty leaves libcurl's own default.
std::string systemBundle() {
  for (const char* p : {
           "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
           "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
           "/etc/ssl/ca-bundle.pem",                             // openSUSE
           "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
           "/etc/ssl/cert.pem",                                  // Alpine, macOS
       }) {
    if (file::Exists(p)) return p;
  }
  return "";
}
#endif

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  return static_cast<Exchange*>(user)->Line(std::string_view(data, n)) ? n : 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  return static_cast<Exchange*>(user)->Body(std::string_view(data, n)) ? n : 0;
}

int onProgress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->Progress(std::int64_t(now)) ? 0 : 1;
}

// Whether libcurl's TLS is OpenSSL's, whose contexts Roots serves.
bool openssl() {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  return v != nullptr && v->ssl_version != nullptr &&
         std::string_view(v->ssl_version).starts_with("OpenSSL/");
}

// Whether a proxy spoken to over TLS may be in play: libcurl would verify it
// with the same context function, and it is left to libcurl's own settings
// for proxies as before.
bool httpsProxyNamed(const ProxyChoice& settings) {
  auto https = [](const char* v) {
    return v != nullptr && text::ToLowerASCII(std::string_view(v).substr(0, 8)) == "https://";
  };
  if (https(settings.proxy.c_str())) return true;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (https(std::getenv(name))) return true;
  }
  return false;
}

CURLcode onSslContext(CURL*, void* sslContext, void* user) {
  static_cast<const Roots*>(user)->Serve(sslContext);
  return CURLE_OK;
}

// One libcurl handle: a connection kept from one request to the next.
class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(const ClientOptions& options)
      : caFile_(options.caFile), connectTo_(options.connectTo) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
#if defined(_WIN32)
    proxy_ = SettingsProxy();
#else
    if (caFile_.empty()) caFile_ = systemBundle();
#endif
    if (!caFile_.empty() && openssl() && !httpsProxyNamed(proxy_)) {
      roots_ = Roots::Shared(caFile_);
    }
  }
  ~CurlTransport() override {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // None when libcurl cannot make a handle.
  static std::unique_ptr<Transport> Make(const ClientOptions& options) {
    auto t = std::make_unique<CurlTransport>(options);
    if (t->handle_ == nullptr) return nullptr;
    return t;
  }

  Ending Perform(const Request& request, Exchange& exchange) override {
    const CURLcode rc = perform(request, exchange);
    Ending out;
    if (rc == CURLE_OK) {
      char* next = nullptr;
      if (curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr)
        out.redirect = next;
      return out;
    }
    // A callback's refusal: the header and body callbacks' (a write error)
    // or the progress callback's.
    if (rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK) {
      out.how = Ending::Stopped;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      out.how = Ending::TimedOut;
    } else {
      out.how = Ending::Failed;
      out.error = errbuf_[0] != '\0' ? errbuf_ : curl_easy_strerror(rc);
      out.certificateDate = certificateDate(rc);
    }
    return out;
  }

 private:
  // Whether the server's certificate was refused for its dates alone: not
  // yet valid, or expired (OpenSSL's verification results 9 and 10).
  bool certificateDate(CURLcode rc) const {
    if (rc != CURLE_PEER_FAILED_VERIFICATION) return false;
    long result = 0;
    if (curl_easy_getinfo(handle_, CURLINFO_SSL_VERIFYRESULT, &result) != CURLE_OK) return false;
    return result == 9 || result == 10;
  }

  CURLcode perform(const Request& request, Exchange& exchange) {
    CURL* h = handle_;
    curl_easy_reset(h);
    errbuf_[0] = '\0';
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (request.headOnly) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT is not the server's response.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (roots_ != nullptr &&
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext) == CURLE_OK) {
      // The bundle as read once for the process, its certificates decoded
      // as chains need them.
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, roots_.get());
      curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    } else if (!caFile_.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
    } else {
      // Windows: the system's certificate store (there is no bundle file).
      curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
    }
    if (!proxy_.proxy.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXY, proxy_.proxy.c_str());
      curl_easy_setopt(h, CURLOPT_NOPROXY, proxy_.noProxy.c_str());
    }
    struct curl_slist* connectTo = nullptr;
    for (const auto& c : connectTo_) connectTo = curl_slist_append(connectTo, c.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo);
    // Only the caller's headers: curl's own "Accept: */*" is left out.
    struct curl_slist* list = curl_slist_append(nullptr, "Accept:");
    for (const auto& hdr : request.headers) list = curl_slist_append(list, hdr.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
    curl_slist_free_all(list);
    curl_slist_free_all(connectTo);
    return rc;
  }

  std::string caFile_;
  std::shared_ptr<const Roots> roots_;
  std::vector<std::string> connectTo_;
  ProxyChoice proxy_;
  CURL* handle_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
};

// The retries of a client and its siblings, counted together.
struct RetryBook {
  // Guards retries, which siblings on different threads update.
  std::mutex mu;
  Retries retries;
};

class HttpClient final : public Client {
 public:
  explicit HttpClient(ClientOptions options,
                      std::shared_ptr<RetryBook> book = std::make_shared<RetryBook>())
      : options_(std::move(options)), book_(std::move(book)) {
    transport_ = options_.transport ? options_.transport() : CurlTransport::Make(options_);
  }

  Result<void> Get(const Context& ctx, const std::string& url,
                   const std::vector<std::string>& headers, const Receiver& receiver) override {
    if (transport_ == nullptr) return sendError(url, "cannot create a transfer");
    const auto deadline = now() + options_.timeout;
    std::optional<Resume> resume;
    for (int attempt = 1;; ++attempt) {
      Again again;
      auto r = once(ctx, url, headers, receiver, deadline, attempt, resume, again);
      if (!again.wait) return r;
      {
        std::lock_guard<std::mutex> lock(book_->mu);
        ++book_->retries.count;
        book_->retries.last = again.why;
      }
      if (again.bodyStarted) {
        resume = again.resume;
        if (!resume && receiver.reset) receiver.reset();
      }
      pause(*again.wait);
    }
  }

  Retries TakeRetries() override {
    std::lock_guard<std::mutex> lock(book_->mu);
    return std::exchange(book_->retries, Retries{});
  }
  void Connect(const Context& ctx, const std::string& url,
               const std::vector<std::string>& headers) override {
    if (transport_ == nullptr || ctx.Cancelled()) return;
    const Receiver ignored{.head = [](const Head&) -> Result<void> { return Ok(); },
                           .body = [](std::string_view) -> Result<More> { return More::No; }};
    Hop hop;
    hop.ctx = &ctx;
    hop.receiver = &ignored;
    hop.deadline = now() + options_.timeout;
    hop.policy = policy();
    hop.now = [this] { return now(); };
    hop.stall = options_.stall;
    hop.lastData = hop.now();
    (void)transport_->Perform(
        {.url = url, .headers = headers, .timeout = options_.timeout, .headOnly = true}, hop);
  }

  std::unique_ptr<Client> Sibling() override {
    return std::make_unique<HttpClient>(options_, book_);
  }

 private:
  void pause(std::chrono::milliseconds wait) {
    if (options_.sleep) {
      options_.sleep(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }

  // Whether an attempt is to be made again, after how long and why.
  struct Again {
    std::optional<std::chrono::milliseconds> wait;
    std::string why;
    bool bodyStarted = false;
    std::optional<Resume> resume;  // where the next attempt goes on
  };

  RetryPolicy policy() const { return {options_.attempts, options_.retryBase}; }

  double jitter() {
    std::uniform_real_distribution<double> d(0.75, 1.25);
    return d(rng_);
  }

  steady_clock::time_point now() const {
    return options_.clock ? options_.clock() : steady_clock::now();
  }

  std::chrono::milliseconds until(steady_clock::time_point deadline) const {
    // Rounds toward zero: with less than 1 ms left this gives 0, which once treats as an expired
    // deadline.
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
  }

  // One attempt: the request and every redirect it is sent on.
  Result<void> once(const Context& ctx, const std::string& url,
                    const std::vector<std::string>& headers, const Receiver& receiver,
                    steady_clock::time_point deadline, int attempt,
                    const std::optional<Resume>& resume, Again& again) {
    std::vector<std::string> sent = headers;
    if (resume) {
      sent.push_back(fmt::format("Range: bytes={}-", resume->from));
      sent.push_back("If-Range: " + resume->validator);
    }
    std::string current = url;
    for (int requests = 1;; ++requests) {
      if (ctx.Cancelled()) return sendError(url, "cancelled");
      const auto left = until(deadline);
      if (left.count() <= 0) return sendError(url, "deadline exceeded");
      Hop hop;
      hop.ctx = &ctx;
      hop.receiver = &receiver;
      hop.attempt = attempt;
      hop.deadline = deadline;
      hop.policy = policy();
      hop.jitter = jitter();
      hop.rangeFrom = resume ? std::optional<std::int64_t>(resume->from) : std::nullopt;
      hop.now = [this] { return now(); };
      hop.stall = options_.stall;
      hop.lastData = hop.now();
      const Ending end =
          transport_->Perform({.url = current, .headers = sent, .timeout = left}, hop);
      const Action action = hop.headDone ? hop.decision.action : Action::Deliver;
      if (action == Action::Retry) {
        again = {hop.decision.wait,
                 ui::Say(ui::Detail::RetryWhy, {current, std::to_string(hop.head.status)})};
        return Ok();
      }
      if (hop.failed) return *hop.failed;
      if (action == Action::BadRange) {
        return sendError(url, "the range answer does not continue the file");
      }
      if (hop.stopped) return Ok();
      if (end.how != Ending::Done) return broken(url, end, hop, resume, receiver, again);
      if (!hop.headDone) return sendError(url, "no response");
      if (action != Action::Follow) return Ok();
      current = ZV_TRY(redirect(url, end, hop, requests));
    }
  }

  // A transfer that broke: its error, unless AfterBreak tries it again.
  Result<void> broken(const std::string& url, const Ending& end, const Hop& hop,
                      const std::optional<Resume>& resume, const Receiver& receiver, Again& again) {
    const Break how = hop.stalled                   ? Break::Stalled
                      : end.how == Ending::Stopped  ? Break::Cancelled
                      : end.how == Ending::TimedOut ? Break::TimedOut
                                                    : Break::Transport;
    if (how == Break::Cancelled) return sendError(url, "cancelled");
    Error e = how == Break::Stalled ? sendError(url, "stalled: nothing received")
              : how == Break::TimedOut
                  ? sendError(url, "deadline exceeded (the request's time limit)")
                  : sendError(url, end.error);
    if (how == Break::Transport && end.certificateDate)
      e = e.Caused(CauseCode(Cause::CertificateDate));
    const Recovery next =
        AfterBreak({.how = how,
                    .attempt = hop.attempt,
                    .left = until(hop.deadline),
                    .bodyStarted = hop.bodyStarted,
                    .canReset = bool(receiver.reset),
                    .canResume = bool(receiver.resume),
                    .action = hop.headDone ? hop.decision.action : Action::Deliver,
                    .status = hop.head.status,
                    .validator = hop.head.validator,
                    .delivered = hop.delivered,
                    .before = resume},
                   policy(), jitter());
    if (!next.wait) return e;
    again = {next.wait, e.text(), hop.bodyStarted, next.resume};
    return Ok();
  }

  // The next hop of a redirect, when the host rule and the count allow it.
  Result<std::string> redirect(const std::string& url, const Ending& end, const Hop& hop,
                               int requests) {
    if (end.redirect.empty()) return sendError(url, "redirect without a usable Location");
    const std::string& target = end.redirect;
    // The policy sees every request made so far, the first one included.
    if (requests >= kMaxRedirects + 1) {
      return refused(hop.head.location, ui::Fail(Kind::Verify, ui::Detail::Redirects));
    }
    auto parsed = ParseURL(target);
    if (!AllowedHost(parsed)) {
      // Name the host as the server wrote it when the Location was absolute.
      auto written = ParseURL(hop.head.location);
      std::string host = written ? written->host : parsed ? parsed->host : target;
      return refused(hop.head.location,
                     ui::Fail(Kind::Verify, ui::Detail::NotAllowedRedirect, {host}));
    }
    return target;
  }

  static Error refused(const std::string& location, const Error& why) {
    return why.Prefixed(fmt::format("Get {}: ", text::Quote(location)));
  }

  static Error sendError(const std::string& url, std::string_view why) {
    return Error::Wrap(Kind::Network, fmt::format("Get {}: {}", text::Quote(url), why));
  }

  ClientOptions options_;
  std::shared_ptr<RetryBook> book_;
  std::unique_ptr<Transport> transport_;
  std::mt19937 rng_{std::uint32_t(digest::RandomSeed())};
};

}  // namespace

namespace {
class CauseCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zorvent-cause"; }
  std::string message(int c) const override {
    return c == int(Cause::CertificateDate) ? "certificate outside its dates"
                                            : "signature file missing";
  }
};
const CauseCategory kCauses;
}  // namespace

std::error_code CauseCode(Cause c) {
  return {int(c), kCauses};
}

bool HasCause(const Error& e, Cause c) {
  return e.cause() == CauseCode(c);
}

std::unique_ptr<Client> NewClient(ClientOptions options) {
  return std::make_unique<HttpClient>(std::move(options));
}

}  // namespace zorvent::manifest
