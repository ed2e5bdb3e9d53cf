#include "manifest/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <mutex>

#include "base/text.h"
#include "consts/consts.h"

namespace zorvent::manifest {
namespace {

using std::chrono::steady_clock;

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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
};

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
    if (text::EqualFold(name, "content-length")) {
      hop->head.contentLength = parseLength(line.substr(colon + 1));
    } else if (text::EqualFold(name, "location")) {
      hop->location = std::string(text::TrimSpace(line.substr(colon + 1)));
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
  if (hop->following) return n;
  auto r = hop->receiver->body(std::string_view(data, n));
  if (!r.ok()) {
    hop->failed = r.error();
    return 0;
  }
  if (*r == More::No) {
    hop->stopped = true;
    return 0;
  }
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  return hop->ctx->Cancelled() ? 1 : 0;
}

class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientOptions options) : options_(std::move(options)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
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
      CURLcode rc = perform(current, headers, left, hop);
      if (hop.failed) return *hop.failed;
      if (hop.stopped) return Ok();
      if (rc != CURLE_OK) {
        if (rc == CURLE_ABORTED_BY_CALLBACK) return sendError(url, "context canceled");
        if (rc == CURLE_OPERATION_TIMEDOUT) {
          return sendError(url, "deadline exceeded (Client.Timeout exceeded)");
        }
        return sendError(url, errbuf_[0] != '\0' ? errbuf_ : curl_easy_strerror(rc));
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

 private:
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
    if (!options_.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.caFile.c_str());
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
  CURL* handle_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::unique_ptr<Client> NewClient(ClientOptions options) {
  return std::make_unique<CurlClient>(std::move(options));
}

}  // namespace zorvent::manifest
