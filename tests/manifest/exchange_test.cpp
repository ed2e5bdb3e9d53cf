/*
 * Pins the decisions made about one HTTP exchange without a network or a real clock: response
 * lines are parsed into a head, a head becomes one action, and a broken transfer becomes a wait
 * and perhaps a resume point. The current time, the time left and the jitter factor are passed in
 * as arguments, so expected values are exact. The tests share only a fixed instant and do not
 * depend on each other's order.
 */
#include "manifest/exchange.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace zorvent::manifest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// This is 2025-06-15 15:06:40 GMT. The Retry-After dates below are set around it: 15:07:10 is 30 s
// ahead, and 15:00:00 is already past.
const auto kNow = std::chrono::system_clock::time_point(seconds(1'750'000'000));  // a Sunday

TEST(ParseHead, RealHeaderBlocks) {
  struct Case {
    std::vector<std::string> lines;
    ResponseHead want;
  };
  ResponseHead redirect;
  redirect.status = 302;
  redirect.location = "https://dl.zorvent.app/x.zip";
  redirect.length = 0;
  // The row for this head also carries a Last-Modified date, so it checks that a strong ETag wins
  // when both are sent.
  ResponseHead ranged;
  ranged.status = 200;
  ranged.length = 1000;
  ranged.acceptsRanges = true;
  ranged.validator = "\"v1\"";
  ResponseHead weak = ranged;
  weak.validator = "Sun, 15 Jun 2025 15:06:40 GMT";  // a weak ETag names nothing; the date does
  ResponseHead noRanges;
  noRanges.status = 200;  // validators without Accept-Ranges: bytes name nothing
  // The length is that of this part, 500 from Content-Length, not the total of 1000 named in
  // Content-Range.
  ResponseHead partial;
  partial.status = 206;
  partial.length = 500;
  partial.rangeStart = 500;
  ResponseHead busy;
  busy.status = 503;
  busy.retryAfter = milliseconds(120'000);
  ResponseHead dated;
  dated.status = 429;
  dated.retryAfter = milliseconds(30'000);
  ResponseHead folded;
  folded.status = 301;
  folded.location = "https://zorvent.app/a b";
  ResponseHead afterContinue;
  afterContinue.status = 200;
  afterContinue.length = 5;
  // Only the status is set, so the other fields must keep their defaults: 12abc is not read as 12,
  // -1 is refused, and a Content-Range without a first byte gives no start.
  ResponseHead bad;
  bad.status = 200;

  const Case cases[] = {
      {{"HTTP/1.1 302 Found\r\n", "Location: https://dl.zorvent.app/x.zip\r\n",
        "Content-Length: 0\r\n"},
       redirect},
      {{"HTTP/2 200 \r\n", "content-length: 1000\r\n", "accept-ranges: bytes\r\n",
        "etag: \"v1\"\r\n", "last-modified: Sun, 15 Jun 2025 15:06:40 GMT\r\n"},
       ranged},
      {{"HTTP/1.1 200 OK", "Content-Length: 1000", "Accept-Ranges: Bytes", "ETag: W/\"v1\"",
        "Last-Modified: Sun, 15 Jun 2025 15:06:40 GMT"},
       weak},
      {{"HTTP/1.1 200 OK", "Accept-Ranges: none", "ETag: \"v1\""}, noRanges},
      {{"HTTP/1.1 206 Partial Content", "Content-Range: bytes 500-999/1000", "Content-Length: 500"},
       partial},
      // The last of a repeated header counts.
      {{"HTTP/1.1 503 Service Unavailable", "Retry-After: 5", "Retry-After: 120"}, busy},
      {{"HTTP/1.1 429 Too Many Requests", "Retry-After: Sun, 15 Jun 2025 15:07:10 GMT"}, dated},
      // A continuation line belongs to the header before it.
      {{"HTTP/1.1 301 Moved", "Location: https://zorvent.app/a", "\tb"}, folded},
      // An interim answer's headers are forgotten with it.
      {{"HTTP/1.1 100 Continue", "Location: https://elsewhere.example/", "HTTP/1.1 200 OK",
        "Content-Length: 5"},
       afterContinue},
      // Numbers that are not numbers, and lines that are not headers.
      {{"HTTP/1.1 200 OK", "Content-Length: 12abc", "Content-Length: -1", "Retry-After: soon",
        "Content-Range: bytes */1000", "no colon here", ": no name"},
       bad},
  };
  for (const Case& c : cases) {
    ZV_ROW(cases, c);
    // Some rows end their lines with CRLF and others do not; both forms must parse alike.
    const ResponseHead got = ParseHead(c.lines, kNow);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.length, c.want.length);
    EXPECT_EQ(got.location, c.want.location);
    EXPECT_EQ(got.retryAfter, c.want.retryAfter);
    EXPECT_EQ(got.acceptsRanges, c.want.acceptsRanges);
    EXPECT_EQ(got.validator, c.want.validator);
    EXPECT_EQ(got.rangeStart, c.want.rangeStart);
  }
  // A date already past is no wait at all.
  EXPECT_EQ(
      ParseHead({"HTTP/1.1 503 x", "Retry-After: Sun, 15 Jun 2025 15:00:00 GMT"}, kNow).retryAfter,
      milliseconds(0));
}

TEST(Next, OneDecisionPerHead) {
  // Three attempts with a 1000 ms base: a failed first attempt waits 1000 ms, a second 2000 ms,
  // and after the third the answer is delivered as it stands.
  const RetryPolicy policy{3, milliseconds(1000)};
  auto head = [](long status) {
    ResponseHead h;
    h.status = status;
    return h;
  };
  ResponseHead moved = head(302);
  moved.location = "/x";
  ResponseHead told = head(503);
  told.retryAfter = milliseconds(7000);
  // 60 s is more than the 30 s that the loop passes as time left, so this head is delivered, not
  // waited for.
  ResponseHead tooLate = head(503);
  tooLate.retryAfter = milliseconds(60'000);
  // A 206 continues the kept bytes only if it begins where they end: a start of 400 fits the 400
  // kept, while a start of 0 would put the wrong bytes there.
  ResponseHead continues = head(206);
  continues.rangeStart = 400;
  ResponseHead elsewhere = head(206);
  elsewhere.rangeStart = 0;

  struct Case {
    ResponseHead head;
    int attempt;
    // Bytes held from an earlier attempt, empty when there are none. With 400 kept, a 200 carries
    // the whole file again and forces a restart, yet a 503 is still retried as usual.
    std::optional<std::int64_t> kept;
    Decision want;
  };
  const Case cases[] = {
      {head(200), 1, std::nullopt, {Action::Deliver}},
      {head(404), 1, std::nullopt, {Action::Deliver}},  // the caller judges it
      {moved, 1, std::nullopt, {Action::Follow}},
      {head(302), 1, std::nullopt, {Action::Deliver}},  // no Location: this is the answer
      {head(503), 1, std::nullopt, {Action::Retry, milliseconds(1000)}},
      {head(429), 2, std::nullopt, {Action::Retry, milliseconds(2000)}},
      {head(408), 3, std::nullopt, {Action::Deliver}},  // every attempt spent
      {head(501), 1, std::nullopt, {Action::Deliver}},  // not a passing failure
      {told, 1, std::nullopt, {Action::Retry, milliseconds(7000)}},
      {tooLate, 1, std::nullopt, {Action::Deliver}},  // beyond the deadline
      {continues, 1, 400, {Action::Resume}},
      {elsewhere, 1, 400, {Action::BadRange}},
      {head(200), 1, 400, {Action::Restart}},
      {head(503), 1, 400, {Action::Retry, milliseconds(1000)}},
  };
  for (const Case& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(Next(c.head, c.attempt, seconds(30), c.kept, policy, 1.0), c.want);
  }
}

TEST(Next, RetryWaitsGrowWithJitterAndStayInsideTheDeadline) {
  const RetryPolicy policy{4, milliseconds(1000)};
  // The wait is the base doubled for each earlier attempt, then scaled by the last argument: 1000
  // × 0.75 = 750, and for attempt 3, 4000 × 1.25 = 5000.
  EXPECT_EQ(RetryWait(policy, 1, seconds(30), std::nullopt, 0.75), milliseconds(750));
  EXPECT_EQ(RetryWait(policy, 2, seconds(30), std::nullopt, 1.0), milliseconds(2000));
  EXPECT_EQ(RetryWait(policy, 3, seconds(30), std::nullopt, 1.25), milliseconds(5000));
  EXPECT_EQ(RetryWait(policy, 4, seconds(30), std::nullopt, 1.0), std::nullopt);
  // A wait equal to the time left is refused too, since nothing would remain for the attempt
  // itself.
  EXPECT_EQ(RetryWait(policy, 1, milliseconds(1000), std::nullopt, 1.0), std::nullopt);
  // Zero is a real wait, meaning retry at once, and must stay distinct from the empty result that
  // means give up.
  EXPECT_EQ(RetryWait(policy, 1, seconds(30), milliseconds(0), 1.0), milliseconds(0));
}

TEST(AfterBreak, TriedAgainFromWhereItBrokeWhenItMayBe) {
  const RetryPolicy policy{3, milliseconds(1000)};
  // A 200 answer that named its file and broke after 300 bytes.
  Broken named{.how = Break::Transport,
               .bodyStarted = true,
               .canReset = true,
               .canResume = true,
               .status = 200,
               .validator = "\"v1\"",
               .delivered = 300};
  auto with = [&](auto change) {
    Broken b = named;
    change(b);
    return b;
  };
  // The second point is the 400 bytes held before plus the 300 delivered now. It keeps the earlier
  // validator "v0", although the broken answer carries "v1".
  const Resume from300{"\"v1\"", 300}, from700{"\"v0\"", 700};
  const milliseconds second(1000);
  struct Case {
    Broken broken;
    // An empty Recovery means no further attempt; a wait without a resume point means starting
    // again from byte 0.
    Recovery want;
  } cases[] = {
      {named, {second, from300}},
      {with([](Broken& b) { b.how = Break::Stalled; }), {second, from300}},
      {with([](Broken& b) { b.how = Break::Cancelled; }), {}},
      {with([](Broken& b) { b.how = Break::TimedOut; }), {}},
      // Nothing of the body came: tried again from the start.
      {Broken{.how = Break::Transport}, {second, std::nullopt}},
      // A receiver that cannot forget what it took is not given it twice.
      {with([](Broken& b) { b.canReset = false; }), {}},
      {with([](Broken& b) { b.canResume = false; }), {second, std::nullopt}},
      {with([](Broken& b) { b.validator.clear(); }), {second, std::nullopt}},
      {with([](Broken& b) { b.status = 404; }), {second, std::nullopt}},
      // An attempt that already went on from byte 400 adds what it took.
      {with([](Broken& b) {
         b.status = 206, b.action = Action::Resume, b.before = Resume{"\"v0\"", 400};
       }),
       {second, from700}},
      {with([](Broken& b) { b.attempt = 2; }), {milliseconds(2000), from300}},
      {with([](Broken& b) { b.attempt = 3; }), {}},               // every attempt spent
      {with([](Broken& b) { b.left = milliseconds(999); }), {}},  // the wait would not fit
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    Broken b = c.broken;
    // Rows with zero time left get 30 s here, so the 999 ms row alone is too short for its 1000 ms
    // wait.
    if (b.left == milliseconds(0)) b.left = seconds(30);
    EXPECT_EQ(AfterBreak(b, policy, 1.0), c.want);
  }
}

}  // namespace
}  // namespace zorvent::manifest
