// Retries against a release server that misbehaves on cue: busy answers,
// Retry-After, broken and stalled transfers, and what is never retried.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "manifest/fetch.h"
#include "manifest/manifest.h"
#include "support/https_server.h"
#include "support/matchers.h"
#include "support/signer.h"
#include "support/tempdir.h"

namespace zorvent::manifest {
namespace {

using std::chrono::steady_clock;
using testing::HttpsServer;
using testing::ReadFile;
using testing::Sha256Hex;
using testing::TempDir;
using ::zorvent::testing::FailsWith;

// The host and path here must match those given to the server in the tests that download, or the
// scripted answers are not reached.
const std::string kURL = "https://dl.zorvent.app/z.zip";

// Answers from a script, one per request; the last one repeats.
struct Script {
  // Must hold at least one step before the first request, because the index below is capped at
  // size minus one.
  std::vector<std::function<void(httplib::Response&)>> steps;
  // Atomic because the handler runs on the server's threads while the test reads the count from
  // its own.
  std::atomic<int> calls{0};
  std::vector<steady_clock::time_point> at;
  std::mutex mu;
  // The handler keeps a pointer to this Script, so it must stay alive and in place while requests
  // can arrive.
  void serve(HttpsServer& s, const std::string& host, const std::string& path) {
    s.On(host, path, [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> l(mu);
        at.push_back(steady_clock::now());
      }
      // Reading and adding in one step gives each request its own number, even when two arrive
      // together. With three steps, the fifth request has n = 4 and is capped to index 2, the last
      // step.
      const int n = calls++;
      steps[std::min<std::size_t>(std::size_t(n), steps.size() - 1)](res);
    });
  }
};

// Returns a step, not an answer. The arguments are copied into it because it runs later, when a
// request comes in; an empty retryAfter sends no such header.
auto status(int code, const std::string& retryAfter = "") {
  return [code, retryAfter](httplib::Response& res) {
    res.status = code;
    if (!retryAfter.empty()) res.set_header("Retry-After", retryAfter);
  };
}
auto body(const std::string& b) {
  return [b](httplib::Response& res) { res.set_content(b, "application/octet-stream"); };
}

TEST(Retry, BusyTwiceThenServedAndCounted) {
  HttpsServer server;
  Script s;
  const std::string data(100000, 'r');
  // Two refusals use up two attempts and the third delivers, so three calls must be counted as two
  // retries.
  s.steps = {status(503), status(503), body(data)};
  s.serve(server, "dl.zorvent.app", "/z.zip");
  auto client = NewClient(server.Options());
  TempDir dir;
  ASSERT_TRUE(
      Download(Context(), *client, kURL, Sha256Hex(data), dir / "z", 1 << 20, {}, {}, file::OS())
          .ok());
  EXPECT_EQ(s.calls.load(), 3);
  EXPECT_EQ(Sha256Hex(ReadFile(dir / "z")), Sha256Hex(data));
  // Taking the retries also clears them, so the result is stored once and both of its fields are
  // read from the copy.
  const Retries r = client->TakeRetries();
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.last, kURL + " → 503");
  EXPECT_EQ(client->TakeRetries().count, 0) << "taken once";
}

TEST(Retry, RetryAfterIsHonouredWhenItFits) {
  HttpsServer server;
  Script s;
  s.steps = {status(503, "2"), body("ok")};
  s.serve(server, "dl.zorvent.app", "/z.zip");
  ClientOptions o = server.Options();
  std::vector<std::chrono::milliseconds> waits;
  // Replaces the real sleep, so the requested wait is recorded and the test does not spend two
  // seconds on it.
  o.sleep = [&waits](std::chrono::milliseconds d) { waits.push_back(d); };
  auto client = NewClient(o);
  TempDir dir;
  ASSERT_TRUE(
      Download(Context(), *client, kURL, Sha256Hex("ok"), dir / "z", 100, {}, {}, file::OS()).ok());
  ASSERT_EQ(s.at.size(), 2u);
  // The server's wait, not the backoff (20 ms here).
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)});
}

TEST(Retry, RetryAfterPastTheDeadlineFailsAtOnceWithTheUsualError) {
  HttpsServer server;
  Script s;
  s.steps = {status(503, "600")};
  s.serve(server, "zorvent.app", "/downloads/latest.json");
  ClientOptions o = server.Options();
  o.timeout = std::chrono::seconds(5);
  std::vector<std::chrono::milliseconds> waits;
  o.sleep = [&waits](std::chrono::milliseconds d) { waits.push_back(d); };
  auto client = NewClient(o);
  auto r = Get(Context(), *client, "https://zorvent.app/downloads/latest.json", 1000);
  EXPECT_TRUE(waits.empty()) << "failed at once, without a wait";
  ASSERT_THAT(r, FailsWith(Kind::Network));
  EXPECT_EQ(r.error().text(), "network: https://zorvent.app/downloads/latest.json → 503");
  EXPECT_EQ(s.calls.load(), 1);
  // An HTTP date far ahead is just as much past the deadline.
  Script d;
  d.steps = {status(503, "Sun, 06 Nov 2044 08:49:37 GMT")};
  d.serve(server, "zorvent.app", "/downloads/updater.json");
  EXPECT_THAT(Get(Context(), *client, "https://zorvent.app/downloads/updater.json", 1000),
              FailsWith(Kind::Network));
  EXPECT_EQ(d.calls.load(), 1);
}

TEST(Retry, OnlyTransientFailuresAreTriedAgain) {
  HttpsServer server;
  testing::Signer signer;
  Script missing, doc, sig;
  missing.steps = {status(404)};
  missing.serve(server, "dl.zorvent.app", "/z.zip");
  doc.steps = {body(R"({"version":"2.0"})")};
  doc.serve(server, "zorvent.app", "/downloads/latest.json");
  // A well-formed signature by the trusted key, but over other text, so it fails the match and not
  // the format check.
  sig.steps = {body(signer.SignBase64("something else"))};
  sig.serve(server, "zorvent.app", "/downloads/latest.json.sig");
  auto client = NewClient(server.Options());
  TempDir dir;
  EXPECT_THAT(
      Download(Context(), *client, kURL, Sha256Hex("x"), dir / "z", 100, {}, {}, file::OS()),
      FailsWith(Kind::Verify));
  EXPECT_EQ(missing.calls.load(), 1);
  // A signature that does not match is no transport failure: the pair is
  // asked once more (a host caught mid-publication), never retried.
  EXPECT_THAT(LoadExt(Context(), *client, testing::Trusting({signer.PublicKey()})),
              FailsWith(Kind::Verify));
  EXPECT_EQ(doc.calls.load(), 2);
  EXPECT_EQ(sig.calls.load(), 2);
  // Neither the 404 nor the second request for the pair is counted: the counter covers transport
  // retries alone.
  EXPECT_EQ(client->TakeRetries().count, 0);
}

// A transfer that breaks or stalls after some bytes starts over; the digest
// covers the whole file of the attempt that finished.
TEST(Retry, BrokenAndStalledTransfersStartOver) {
  const std::string data(200000, 'b');
  for (const bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "stalled" : "cut");
    // The client's clock is the real one until the server stalls; from then
    // on, until the client waits to try again, each reading of it is later by
    // more than the stall limit than the one before, so that the client sees
    // the stall at its next look instead of after the limit in real time.
    constexpr std::chrono::milliseconds kStall(700);
    std::atomic<bool> stalling{false};
    std::atomic<std::int64_t> skipped{0};  // milliseconds
    HttpsServer server;
    std::atomic<int> calls{0};
    server.On("dl.zorvent.app", "/z.zip", [&](const httplib::Request&, httplib::Response& res) {
      const bool first = calls++ == 0;
      res.set_content_provider(data.size(), "application/zip",
                               [&, first](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (first && offset >= 60000) {
                                   if (!stall) return false;  // the connection drops
                                   stalling = true;
                                   while (!server.Stopping()) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                   }
                                   return false;
                                 }
                                 sink.write(data.data() + offset,
                                            std::min<size_t>(20000, data.size() - offset));
                                 return true;
                               });
    });
    ClientOptions o = server.Options();
    o.stall = kStall;
    o.clock = [&] {
      if (stalling) skipped += (kStall + std::chrono::milliseconds(1)).count();
      return steady_clock::now() + std::chrono::milliseconds(skipped.load());
    };
    o.sleep = [&](std::chrono::milliseconds) { stalling = false; };
    auto client = NewClient(o);
    TempDir dir;
    auto r =
        Download(Context(), *client, kURL, Sha256Hex(data), dir / "z", 1 << 20, {}, {}, file::OS());
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(Sha256Hex(ReadFile(dir / "z")), Sha256Hex(data));
    const Retries retries = client->TakeRetries();
    EXPECT_EQ(retries.count, 1);
    // Seen by the stall detection, not by the deadline.
    EXPECT_EQ(retries.last.find("stalled: nothing received") != std::string::npos, stall)
        << retries.last;
    EXPECT_EQ(retries.last.find("deadline"), std::string::npos) << retries.last;
  }
}

// A 20 MiB download whose connection breaks at 60 % goes on with a range
// request when the first answer allows it; the digest still covers the whole.
TEST(Retry, BrokenDownloadsResumeWhenTheServerAllows) {
  constexpr size_t kSize = 20 << 20;
  std::string data(kSize, '\0');
  // A fixed seed gives the same bytes in each run, and random content means that a piece written
  // at the wrong offset changes the digest.
  std::mt19937 rng(7);
  for (char& c : data) c = char(rng());
  std::string other = data;
  // Flips one byte in every 4096 from the middle on. The break comes at 60 %, so the tail sent
  // after it contains changed bytes while the length stays the same.
  for (size_t i = kSize / 2; i < kSize; i += 4096) other[i] = char(~other[i]);

  // How the second request is answered: with the rest of the same file, with the whole file as a
  // 200, or with the rest of a different file of equal length.
  enum class Second { Range, Whole, OtherBytes };
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> first;  // headers of the first answer
    Second second;
    std::string ifRange;  // empty: the second request must not ask for a range
    bool ok;
  };
  const std::string date = "Tue, 15 Dec 2026 10:00:00 GMT";
  // A range may be asked for only when the first answer had Accept-Ranges and also a strong ETag
  // or a date. The last three rows each lack one of these, so the file is fetched again from the
  // start.
  const std::vector<Row> rows = {
      {"etag, then 206",
       {{"Accept-Ranges", "bytes"}, {"ETag", "\"v1\""}},
       Second::Range,
       "\"v1\"",
       true},
      {"last-modified, then 206",
       {{"Accept-Ranges", "bytes"}, {"Last-Modified", date}},
       Second::Range,
       date,
       true},
      {"the range answered with 200",
       {{"Accept-Ranges", "bytes"}, {"ETag", "\"v1\""}},
       Second::Whole,
       "\"v1\"",
       true},
      {"a 206 of other bytes",
       {{"Accept-Ranges", "bytes"}, {"ETag", "\"v1\""}},
       Second::OtherBytes,
       "\"v1\"",
       false},
      {"no file name", {{"Accept-Ranges", "bytes"}}, Second::Whole, "", true},
      {"a weak etag", {{"Accept-Ranges", "bytes"}, {"ETag", "W/\"v1\""}}, Second::Whole, "", true},
      {"no ranges", {{"ETag", "\"v1\""}}, Second::Whole, "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HttpsServer server;
    std::atomic<int> calls{0};
    server.On("dl.zorvent.app", "/z.zip", [&](const httplib::Request&, httplib::Response& res) {
      // Keeps a reference to the bytes it is given, so they must outlive the request; both data
      // and other belong to the test itself. stopAt is the offset at which the connection drops,
      // and passing kSize means it does not.
      const auto provide = [&res](const std::string& body, size_t stopAt) {
        res.set_content_provider(body.size(), "application/zip",
                                 [&body, stopAt](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset >= stopAt) return false;  // the connection drops
                                   sink.write(body.data() + offset,
                                              std::min<size_t>(65536, body.size() - offset));
                                   return true;
                                 });
      };
      if (calls++ == 0) {
        for (const auto& [name, value] : row.first) res.set_header(name, value);
        // 60 % of 20971520 is 12582912, exactly 192 blocks of 65536, so the break falls on a block
        // boundary.
        provide(data, kSize * 6 / 10);
      } else if (row.second == Second::Whole) {
        res.status = 200;  // no length: the server's own range handling stays out
        res.set_chunked_content_provider(
            "application/zip", [&](size_t offset, httplib::DataSink& sink) {
              // A chunked answer has no length, so the end must be announced with done();
              // otherwise the client could not tell the file was complete.
              if (offset >= kSize) {
                sink.done();
                return true;
              }
              sink.write(data.data() + offset, std::min<size_t>(65536, kSize - offset));
              return true;
            });
      } else {
        // With a Range header the server answers 206 with the rest.
        provide(row.second == Second::Range ? data : other, kSize);
      }
    });
    auto client = NewClient(server.Options());
    TempDir dir;
    auto r = Download(Context(), *client, kURL, Sha256Hex(data), dir / "z", kMaxArchive, {}, {},
                      file::OS());
    const auto seen = server.Seen();
    // One broken attempt and one more; a third request would mean that the resume or restart had
    // itself failed.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].headers.count("range"), 0u);
    const auto& again = seen[1].headers;
    if (row.ifRange.empty()) {
      EXPECT_EQ(again.count("range"), 0u);
      EXPECT_EQ(again.count("if-range"), 0u);
    } else {
      ASSERT_EQ(again.count("range"), 1u);
      const std::string range = again.at("range");
      ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
      // The number starts after the six characters of "bytes=", and stoll stops at the dash that
      // follows it.
      const long long from = std::stoll(range.substr(6));
      EXPECT_GT(from, 0);
      // It may be less than the break offset, since bytes sent before the connection dropped need
      // not all have reached the client.
      EXPECT_LE(from, (long long)(kSize * 6 / 10));
      // Rebuilding the header from the number shows that the range is open-ended, with nothing
      // after the dash.
      EXPECT_EQ(range, "bytes=" + std::to_string(from) + "-");
      EXPECT_EQ(again.count("if-range") ? again.at("if-range") : "", row.ifRange);
    }
    if (row.ok) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      // Compared inside EXPECT_TRUE so that a mismatch does not print two 20 MiB strings.
      EXPECT_TRUE(ReadFile(dir / "z") == data) << "the file is whole and right";
    } else {
      ASSERT_THAT(r, FailsWith(Kind::Verify));
      // The 206 itself looked right, with the expected start and length, so the digest over the
      // kept bytes plus the new ones is what exposes the mixed file.
      EXPECT_NE(r.error().text().find("sha256 이 다름"), std::string::npos) << r.error().text();
      // A failed download must leave nothing under the final name, where it could be taken for a
      // finished file.
      EXPECT_FALSE(std::filesystem::exists(dir / "z"));
    }
  }
}

}  // namespace
}  // namespace zorvent::manifest
