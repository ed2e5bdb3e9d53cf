#include "manifest/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "base/fs.h"
#include "base/process.h"
#include "base/text.h"
#include "consts/consts.h"

namespace zorvent::manifest {
namespace {

using std::chrono::steady_clock;

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool retryableStatus(long status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
         status == 504;
}

// State of one hop, shared with curl's callbacks.
struct Hop {
  const Context* ctx = nullptr;
  const Receiver* receiver = nullptr;
  Head head;
  std::string location;  // as the server wrote it
  bool headDone = false;
  bool following = false;  // a redirect: its body is thrown away
  bool stopped = false;    // the receiver asked for no more
  std::optional<Error> failed;
  // Retries: whether another attempt may follow and when it would start,
  // judged when the head is complete; a retried answer's body is thrown away.
  std::function<std::optional<std::chrono::milliseconds>(
      std::optional<std::chrono::milliseconds> retryAfter)>
      mayRetry;
  std::optional<std::chrono::milliseconds> retryAfter;
  std::optional<std::chrono::milliseconds> retryIn;
  bool bodyStarted = false;
  // Stall detection through the progress callback.
  std::chrono::milliseconds stall{0};
  steady_clock::time_point lastData = steady_clock::now();
  curl_off_t lastNow = -1;
  bool stalled = false;
  // Resuming: the byte this request asked to start at, what the answer says
  // about ranges and its file, and whether it continues what was kept.
  std::optional<std::int64_t> rangeFrom;
  bool acceptsRanges = false;
  std::string etag;
  std::string lastModified;
  std::string contentRange;
  bool continued = false;
  bool badRange = false;
  std::int64_t delivered = 0;  // body bytes the receiver took
};

// Where a broken body goes on: the file's name as its server gave it, and
// the bytes kept so far.
struct Resume {
  std::string validator;
  std::int64_t from = 0;
};

// The name by which If-Range may ask for the same file: a strong ETag, else
// Last-Modified; nothing when the answer takes no byte ranges.
std::string validatorOf(const Hop& hop) {
  if (!hop.acceptsRanges) return "";
  if (!hop.etag.empty() && hop.etag.rfind("W/", 0) != 0) return hop.etag;
  return hop.lastModified;
}

// The first byte of "bytes first-last/size".
std::optional<std::int64_t> rangeStart(std::string_view v) {
  v = text::TrimSpace(v);
  if (v.size() < 6 || !text::EqualFold(v.substr(0, 6), "bytes ")) return std::nullopt;
  v = text::TrimSpace(v.substr(6));
  std::int64_t first = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), first);
  if (ec != std::errc() || end == v.data() + v.size() || *end != '-') return std::nullopt;
  return first;
}

// Retry-After: whole seconds, or an HTTP date.
std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view v) {
  v = text::TrimSpace(v);
  std::int64_t secs = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
  if (ec == std::errc() && end == v.data() + v.size() && secs >= 0) {
    return std::chrono::milliseconds(secs * 1000);
  }
  const std::string date(v);
  const time_t at = curl_getdate(date.c_str(), nullptr);
  if (at < 0) return std::nullopt;
  const auto left = std::chrono::system_clock::from_time_t(at) - std::chrono::system_clock::now();
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

std::optional<std::int64_t> parseLength(std::string_view v) {
  v = text::TrimSpace(v);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n < 0) return std::nullopt;
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response begins (after a 1xx, or the first one).
    hop->head = Head{};
    hop->location.clear();
    hop->acceptsRanges = false;
    hop->etag.clear();
    hop->lastModified.clear();
    hop->contentRange.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long status = 0;
      std::string_view rest = line.substr(sp + 1);
      std::from_chars(rest.data(), rest.data() + rest.size(), status);
      hop->head.status = status;
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    const std::string_view value = text::TrimSpace(line.substr(colon + 1));
    if (text::EqualFold(name, "content-length")) {
      hop->head.contentLength = parseLength(value);
    } else if (text::EqualFold(name, "location")) {
      hop->location = std::string(value);
    } else if (text::EqualFold(name, "retry-after")) {
      hop->retryAfter = parseRetryAfter(value);
    } else if (text::EqualFold(name, "accept-ranges")) {
      hop->acceptsRanges = text::EqualFold(value, "bytes");
    } else if (text::EqualFold(name, "etag")) {
      hop->etag = std::string(value);
    } else if (text::EqualFold(name, "last-modified")) {
      hop->lastModified = std::string(value);
    } else if (text::EqualFold(name, "content-range")) {
      hop->contentRange = std::string(value);
    }
    return n;
  }
  if (text::TrimSpace(line).empty() && hop->head.status >= 200) {
    // End of the final header block of this hop.
    hop->headDone = true;
    if (isRedirect(hop->head.status) && !hop->location.empty()) {
      hop->following = true;
      return n;
    }
    if (retryableStatus(hop->head.status) && hop->mayRetry) {
      hop->retryIn = hop->mayRetry(hop->retryAfter);
      if (hop->retryIn) return n;  // the caller never sees this answer
    }
    if (hop->rangeFrom) {
      if (hop->head.status == 206) {
        if (rangeStart(hop->contentRange) != hop->rangeFrom) {
          hop->badRange = true;
          return 0;
        }
        if (auto r = hop->receiver->resume(*hop->rangeFrom); !r.ok()) {
          hop->failed = r.error();
          return 0;
        }
        hop->continued = true;
        return n;
      }
      hop->receiver->reset();  // the server starts over
    }
    if (auto r = hop->receiver->head(hop->head); !r.ok()) {
      hop->failed = r.error();
      return 0;
    }
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  if (hop->following || hop->retryIn) return n;
  hop->bodyStarted = true;
  auto r = hop->receiver->body(std::string_view(data, n));
  if (!r.ok()) {
    hop->failed = r.error();
    return 0;
  }
  if (*r == More::No) {
    hop->stopped = true;
    return 0;
  }
  hop->delivered += std::int64_t(n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  if (hop->ctx->Cancelled()) return 1;
  if (hop->stall.count() <= 0) return 0;
  const auto t = steady_clock::now();
  if (now != hop->lastNow) {
    hop->lastNow = now;
    hop->lastData = t;
  } else if (t - hop->lastData > hop->stall) {
    hop->stalled = true;
    return 1;
  }
  return 0;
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

}  // namespace

ProxyChoice ChooseProxy(std::string_view proxyList, std::string_view bypassList) {
  ProxyChoice out;
  std::string any;
  const std::string entries = text::ReplaceAll(proxyList, " ", ";");
  for (std::string_view entry : text::Split(entries, ';')) {
    if (entry.empty()) continue;
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (any.empty()) any = std::string(entry);
    } else if (text::ToLowerASCII(entry.substr(0, eq)) == "https" && out.proxy.empty()) {
      out.proxy = std::string(entry.substr(eq + 1));
    }
  }
  if (out.proxy.empty()) out.proxy = any;
  const std::string hosts = text::ReplaceAll(text::ReplaceAll(bypassList, " ", ";"), ",", ";");
  for (std::string_view host : text::Split(hosts, ';')) {
    if (host.empty() || host == "<local>") continue;
    if (host.substr(0, 2) == "*.") host.remove_prefix(1);
    if (!out.noProxy.empty()) out.noProxy += ',';
    out.noProxy.append(host);
  }
  return out;
}

namespace {

#if defined(_WIN32)
// Windows keeps a person's proxy in its Internet settings, not in the
// environment; curl reads the environment itself, so the settings count only
// when no proxy variable is set.
ProxyChoice windowsProxy() {
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (!process::Getenv(v).empty()) return {};
  }
  const process::SystemProxy sys = process::UserProxy();
  return ChooseProxy(sys.proxy, sys.bypass);
}
#endif

class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientOptions options) : options_(std::move(options)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
#if defined(_WIN32)
    proxy_ = windowsProxy();
#else
    if (options_.caFile.empty()) options_.caFile = systemBundle();
#endif
  }
  ~CurlClient() override {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  Result<void> Get(const Context& ctx, const std::string& url,
                   const std::vector<std::string>& headers, const Receiver& receiver) override {
    if (handle_ == nullptr) return sendError(url, "cannot create a transfer");
    const auto deadline = steady_clock::now() + options_.timeout;
    std::optional<Resume> resume;
    for (int attempt = 1;; ++attempt) {
      Again again;
      auto r = once(ctx, url, headers, receiver, deadline, attempt, resume, again);
      if (!again.wait) return r;
      ++retries_.count;
      retries_.last = again.why;
      if (again.bodyStarted) {
        resume = again.resume;
        if (!resume && receiver.reset) receiver.reset();
      }
      if (options_.sleep) {
        options_.sleep(*again.wait);
      } else {
        std::this_thread::sleep_for(*again.wait);
      }
    }
  }

  Retries TakeRetries() override {
    return std::exchange(retries_, Retries{});
  }

 private:
  // Whether an attempt is to be made again, after how long and why.
  struct Again {
    std::optional<std::chrono::milliseconds> wait;
    std::string why;
    bool bodyStarted = false;
    std::optional<Resume> resume;  // where the next attempt goes on
  };

  // The wait before attempt + 1: Retry-After when the server gave one, else
  // about retryBase * 2^(attempt-1); nothing when no attempt is left or the
  // wait would not end before the deadline.
  std::optional<std::chrono::milliseconds> nextWait(
      int attempt, steady_clock::time_point deadline,
      std::optional<std::chrono::milliseconds> retryAfter) {
    if (attempt >= options_.attempts) return std::nullopt;
    std::chrono::milliseconds wait;
    if (retryAfter) {
      wait = *retryAfter;
    } else {
      const auto base = options_.retryBase * (1 << (attempt - 1));
      std::uniform_real_distribution<double> jitter(0.75, 1.25);
      wait = std::chrono::milliseconds(std::int64_t(double(base.count()) * jitter(rng_)));
    }
    if (steady_clock::now() + wait >= deadline) return std::nullopt;
    return wait;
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
    int requests = 0;
    for (;;) {
      ++requests;
      if (ctx.Cancelled()) return sendError(url, "context canceled");
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0) return sendError(url, "deadline exceeded");

      Hop hop;
      hop.ctx = &ctx;
      hop.receiver = &receiver;
      hop.stall = options_.stall;
      if (resume) hop.rangeFrom = resume->from;
      hop.mayRetry = [&](std::optional<std::chrono::milliseconds> retryAfter) {
        return nextWait(attempt, deadline, retryAfter);
      };
      CURLcode rc = perform(current, sent, left, hop);
      if (hop.retryIn) {
        again = {hop.retryIn, fmt::format("{} → {}", current, hop.head.status), false};
        return Ok();
      }
      if (hop.failed) return *hop.failed;
      if (hop.badRange) return sendError(url, "the range answer does not continue the file");
      if (hop.stopped) return Ok();
      if (rc != CURLE_OK) {
        const bool cancelled = rc == CURLE_ABORTED_BY_CALLBACK && !hop.stalled;
        if (cancelled) return sendError(url, "context canceled");
        Error e = hop.stalled ? sendError(url, "stalled: nothing received")
                  : rc == CURLE_OPERATION_TIMEDOUT
                      ? sendError(url, "deadline exceeded (Client.Timeout exceeded)")
                      : sendError(url, errbuf_[0] != '\0' ? errbuf_ : curl_easy_strerror(rc));
        // A transfer that broke is tried again unless the deadline ran out or
        // the caller cannot take its body a second time.
        const bool transport = rc != CURLE_OPERATION_TIMEDOUT || hop.stalled;
        if (transport && (!hop.bodyStarted || receiver.reset)) {
          if (auto wait = nextWait(attempt, deadline, std::nullopt)) {
            again = {wait, e.text(), hop.bodyStarted, resumeAfter(hop, resume, receiver)};
            return Ok();
          }
        }
        return e;
      }
      if (!hop.following) {
        if (!hop.headDone) return sendError(url, "no response");
        return Ok();
      }
      char* next = nullptr;
      if (curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr) {
        return sendError(url, "redirect without a usable Location");
      }
      std::string target = next;
      // The policy sees every request made so far, the first one included.
      if (requests >= kMaxRedirects + 1) {
        return refused(hop.location, "넘겨 주기가 너무 많음");
      }
      auto parsed = consts::ParseURL(target);
      if (!consts::AllowedHost(parsed)) {
        // Name the host as the server wrote it when the Location was absolute.
        auto written = consts::ParseURL(hop.location);
        std::string host = written ? written->host : parsed ? parsed->host : target;
        return refused(hop.location, "허용 안 된 주소로 넘겨 줌 " + host);
      }
      current = target;
    }
  }

  // Where an attempt whose body broke may go on, if it may.
  static std::optional<Resume> resumeAfter(const Hop& hop, const std::optional<Resume>& before,
                                           const Receiver& receiver) {
    if (!receiver.resume || !hop.bodyStarted) return std::nullopt;
    if (hop.continued) return Resume{before->validator, before->from + hop.delivered};
    std::string validator = validatorOf(hop);
    if (hop.head.status != 200 || validator.empty()) return std::nullopt;
    return Resume{std::move(validator), hop.delivered};
  }

  static Error refused(const std::string& location, std::string_view why) {
    return Error::Wrap(Kind::Verify, why).Prefixed(fmt::format("Get {}: ", text::Quote(location)));
  }

  static Error sendError(const std::string& url, std::string_view why) {
    return Error::Wrap(Kind::Network, fmt::format("Get {}: {}", text::Quote(url), why));
  }

  CURLcode perform(const std::string& url, const std::vector<std::string>& headers,
                   std::chrono::milliseconds left, Hop& hop) {
    CURL* h = handle_;
    curl_easy_reset(h);
    errbuf_[0] = '\0';
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT is not the server's response.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(left.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, options_.caFile.c_str());
    } else {
      // Windows: the system's certificate store (there is no bundle file).
      curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
    }
    if (!proxy_.proxy.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXY, proxy_.proxy.c_str());
      curl_easy_setopt(h, CURLOPT_NOPROXY, proxy_.noProxy.c_str());
    }
    struct curl_slist* connectTo = nullptr;
    for (const auto& c : options_.connectTo) connectTo = curl_slist_append(connectTo, c.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo);
    // Only the caller's headers: curl's own "Accept: */*" is left out.
    struct curl_slist* list = curl_slist_append(nullptr, "Accept:");
    for (const auto& hdr : headers) list = curl_slist_append(list, hdr.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
    curl_slist_free_all(list);
    curl_slist_free_all(connectTo);
    return rc;
  }

  ClientOptions options_;
  ProxyChoice proxy_;
  Retries retries_;
  std::mt19937 rng_{std::random_device{}()};
  CURL* handle_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<Client> NewClient(ClientOptions options) {
  return std::make_unique<CurlClient>(std::move(options));
}

}  // namespace zorvent::manifest
