// Retries against a release server that misbehaves on cue: busy answers,
// Retry-After, broken and stalled transfers, and what is never retried.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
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

const std::string kURL = "https://dl.zorvent.app/z.zip";

// Answers from a script, one per request; the last one repeats.
struct Script {
  std::vector<std::function<void(httplib::Response&)>> steps;
  std::atomic<int> calls{0};
  std::vector<steady_clock::time_point> at;
  std::mutex mu;
  void serve(HttpsServer& s, const std::string& host, const std::string& path) {
    s.On(host, path, [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> l(mu);
        at.push_back(steady_clock::now());
      }
      const int n = calls++;
      steps[std::min<std::size_t>(std::size_t(n), steps.size() - 1)](res);
    });
  }
};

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
  s.steps = {status(503), status(503), body(data)};
  s.serve(server, "dl.zorvent.app", "/z.zip");
  auto client = NewClient(server.Options());
  TempDir dir;
  ASSERT_TRUE(Download(Context(), *client, kURL, Sha256Hex(data), dir / "z", 1 << 20).ok());
  EXPECT_EQ(s.calls.load(), 3);
  EXPECT_EQ(Sha256Hex(ReadFile(dir / "z")), Sha256Hex(data));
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
  auto client = NewClient(server.Options());
  TempDir dir;
  ASSERT_TRUE(Download(Context(), *client, kURL, Sha256Hex("ok"), dir / "z", 100).ok());
  ASSERT_EQ(s.at.size(), 2u);
  EXPECT_GE(s.at[1] - s.at[0], std::chrono::seconds(2));
}

TEST(Retry, RetryAfterPastTheDeadlineFailsAtOnceWithTheUsualError) {
  HttpsServer server;
  Script s;
  s.steps = {status(503, "600")};
  s.serve(server, "zorvent.app", "/downloads/latest.json");
  ClientOptions o = server.Options();
  o.timeout = std::chrono::seconds(5);
  auto client = NewClient(o);
  const auto start = steady_clock::now();
  auto r = Get(Context(), *client, "https://zorvent.app/downloads/latest.json", 1000);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(2));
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
  sig.steps = {body(signer.SignBase64("something else"))};
  sig.serve(server, "zorvent.app", "/downloads/latest.json.sig");
  auto client = NewClient(server.Options());
  TempDir dir;
  EXPECT_THAT(Download(Context(), *client, kURL, Sha256Hex("x"), dir / "z", 100),
              FailsWith(Kind::Verify));
  EXPECT_EQ(missing.calls.load(), 1);
  EXPECT_THAT(LoadExt(Context(), *client, {signer.PublicKey()}), FailsWith(Kind::Verify));
  EXPECT_EQ(doc.calls.load(), 1);
  EXPECT_EQ(sig.calls.load(), 1);
  EXPECT_EQ(client->TakeRetries().count, 0);
}

// A transfer that breaks or stalls after some bytes starts over; the digest
// covers the whole file of the attempt that finished.
TEST(Retry, BrokenAndStalledTransfersStartOver) {
  const std::string data(200000, 'b');
  for (const bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "stalled" : "cut");
    HttpsServer server;
    std::atomic<int> calls{0};
    server.On("dl.zorvent.app", "/z.zip", [&](const httplib::Request&, httplib::Response& res) {
      const bool first = calls++ == 0;
      res.set_content_provider(data.size(), "application/zip",
                               [&, first](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (first && offset >= 60000) {
                                   if (!stall) return false;  // the connection drops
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
    o.stall = std::chrono::milliseconds(700);
    auto client = NewClient(o);
    TempDir dir;
    const auto start = steady_clock::now();
    auto r = Download(Context(), *client, kURL, Sha256Hex(data), dir / "z", 1 << 20);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10)) << "not the deadline";
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(Sha256Hex(ReadFile(dir / "z")), Sha256Hex(data));
    EXPECT_EQ(client->TakeRetries().count, 1);
  }
}

}  // namespace
}  // namespace zorvent::manifest
