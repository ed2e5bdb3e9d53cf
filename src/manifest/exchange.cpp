/*
 * Turns a response's header lines into the few facts the client acts on, and those facts into a
 * decision. ParseHead builds the ResponseHead that Next judges; if the transfer breaks later,
 * AfterBreak uses the same head's status and validator to find a resume point. Both take their
 * waits from RetryWait, so the attempt limit and the deadline bind them alike. No state is kept
 * between calls: time left, attempt number and jitter come in as arguments.
 */
#include "manifest/exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace zorvent::manifest {
namespace {

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool retryableStatus(long status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
         status == 504;
}

std::optional<std::int64_t> parseLength(std::string_view v) {
  auto n = text::ParseInt(v);
  if (!n || *n < 0) return std::nullopt;
  return n;
}

// The first byte of "bytes first-last/size".
std::optional<std::int64_t> rangeStart(std::string_view v) {
  if (v.size() < 6 || !text::EqualFold(v.substr(0, 6), "bytes ")) return std::nullopt;
  v = text::TrimSpace(v.substr(6));
  std::int64_t first = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), first);
  // The end is tested before *end is read, since the view need not have a character after it.
  if (ec != std::errc() || end == v.data() + v.size() || *end != '-') return std::nullopt;
  return first;
}

// Retry-After: whole seconds, or an HTTP date.
std::optional<std::chrono::milliseconds> parseRetryAfter(
    std::string_view v, std::chrono::system_clock::time_point now) {
  if (auto secs = text::ParseInt(v); secs && *secs >= 0) {
    return std::chrono::milliseconds(*secs * 1000);
  }
  const std::string date(v);
  // curl_getdate needs a terminated string, hence the copy, and returns -1 for a date it cannot
  // read.
  const time_t at = curl_getdate(date.c_str(), nullptr);
  if (at < 0) return std::nullopt;
  const auto left = std::chrono::system_clock::from_time_t(at) - now;
  // A date already past becomes a wait of 0, not a negative one.
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

}  // namespace

ResponseHead ParseHead(const std::vector<std::string>& lines,
                       std::chrono::system_clock::time_point now) {
  // The block as name/value pairs, continuation lines joined to their header.
  std::vector<std::pair<std::string, std::string>> fields;
  ResponseHead h;
  for (const std::string& raw : lines) {
    std::string_view line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      fields.clear();
      h.status = 0;
      const auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view rest = line.substr(sp + 1);
        // Parsing stops at the first non-digit, so "200 OK" gives 200; an unreadable status stays
        // 0.
        std::from_chars(rest.data(), rest.data() + rest.size(), h.status);
      }
      continue;
    }
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (!fields.empty()) {
        fields.back().second += ' ';
        fields.back().second += text::TrimSpace(line);
      }
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    fields.emplace_back(std::string(line.substr(0, colon)),
                        std::string(text::TrimSpace(line.substr(colon + 1))));
  }
  const long status = h.status;
  h = ResponseHead{};
  h.status = status;
  std::string etag, lastModified;
  for (auto& [name, value] : fields) {
    const std::string_view v = text::TrimSpace(value);
    if (text::EqualFold(name, "content-length")) {
      // Runs for each occurrence, so a malformed last Content-Length also clears a good earlier
      // one.
      h.length = parseLength(v);
    } else if (text::EqualFold(name, "location")) {
      h.location = std::string(v);
    } else if (text::EqualFold(name, "retry-after")) {
      h.retryAfter = parseRetryAfter(v, now);
    } else if (text::EqualFold(name, "accept-ranges")) {
      h.acceptsRanges = text::EqualFold(v, "bytes");
    } else if (text::EqualFold(name, "etag")) {
      etag = std::string(v);
    } else if (text::EqualFold(name, "last-modified")) {
      lastModified = std::string(v);
    } else if (text::EqualFold(name, "content-range")) {
      h.rangeStart = rangeStart(v);
    }
  }
  // Waits until all fields are read, as headers come in any order. A weak tag (W/) does not
  // promise identical bytes, so Last-Modified stands in for it.
  if (h.acceptsRanges)
    h.validator = !etag.empty() && etag.rfind("W/", 0) != 0 ? etag : lastModified;
  return h;
}

std::optional<std::chrono::milliseconds> RetryWait(
    const RetryPolicy& policy, int attempt, std::chrono::milliseconds left,
    std::optional<std::chrono::milliseconds> retryAfter, double jitter) {
  if (attempt >= policy.attempts) return std::nullopt;
  std::chrono::milliseconds wait;
  if (retryAfter) {
    wait = *retryAfter;
  } else {
    // With a base of 1000 ms, attempt 1 gives 1000 and attempt 2 gives 2000; a jitter of 0.75
    // makes the latter 1500.
    const auto base = policy.base * (1 << (attempt - 1));
    wait = std::chrono::milliseconds(std::int64_t(double(base.count()) * jitter));
  }
  // A wait equal to left is refused too, as it would leave no time for the request.
  if (wait >= left) return std::nullopt;
  return wait;
}

Decision Next(const ResponseHead& head, int attempt, std::chrono::milliseconds left,
              std::optional<std::int64_t> kept, const RetryPolicy& policy, double jitter) {
  if (isRedirect(head.status) && !head.location.empty()) return {Action::Follow};
  // When no wait is granted the status falls through, so the caller receives the last 503 itself
  // as the answer.
  if (retryableStatus(head.status)) {
    if (auto wait = RetryWait(policy, attempt, left, head.retryAfter, jitter)) {
      return {Action::Retry, *wait};
    }
  }
  if (kept) {
    if (head.status != 206) return {Action::Restart};
    // A 206 without a readable Content-Range compares unequal to kept and so counts as BadRange.
    return {head.rangeStart == kept ? Action::Resume : Action::BadRange};
  }
  return {Action::Deliver};
}

Recovery AfterBreak(const Broken& b, const RetryPolicy& policy, double jitter) {
  if (b.how == Break::Cancelled || b.how == Break::TimedOut) return {};
  if (b.bodyStarted && !b.canReset) return {};
  Recovery r;
  // Passes no Retry-After: a break is always spaced by the policy's own backoff.
  r.wait = RetryWait(policy, b.attempt, b.left, std::nullopt, jitter);
  if (!r.wait || !b.canResume || !b.bodyStarted) return r;
  // A 206 continues the earlier file, so its validator stays and the counts add up: from 1000 with
  // 500 more delivered, the next attempt starts at 1500.
  if (b.action == Action::Resume && b.before) {
    r.resume = Resume{b.before->validator, b.before->from + b.delivered};
  } else if (b.status == 200 && !b.validator.empty()) {
    // Only a 200 holds the file from byte 0, which makes delivered alone the right offset.
    r.resume = Resume{b.validator, b.delivered};
  }
  return r;
}

}  // namespace zorvent::manifest
