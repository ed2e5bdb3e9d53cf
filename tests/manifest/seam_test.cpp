// The client above its transport seam, on the in-memory host: redirects, the
// host rule, retries, Retry-After, stalls and broken bodies are the client's
// own logic, the host only answers and misbehaves; stalls and waits pass on
// the host's virtual clock.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manifest/client.h"
#include "support/matchers.h"
#include "support/memory_host.h"

namespace zorvent::manifest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Fault;
using testing::MemoryHost;

const std::string kHost = "dl.zorvent.app";
const std::string kPath = "/z.zip";
const std::string kURL = "https://" + kHost + kPath;

// What one Get took: the final status and the body as the receiver kept it.
struct Taken {
  Result<void> result = Ok();
  long status = 0;
  std::string body;
};

Taken fetch(Client& client, const std::string& url = kURL) {
  Taken t;
  std::string& body = t.body;
  const Receiver receiver{.head = [&t](const Head& h) -> Result<void> {
                            t.status = h.status;
                            return Ok();
                          },
                          .body = [&body](std::string_view chunk) -> Result<More> {
                            body.append(chunk);
                            return More::Yes;
                          },
                          .reset = [&body] { body.clear(); },
                          .resume = [&body](std::int64_t kept) -> Result<void> {
                            if (kept != std::int64_t(body.size()))
                              return Error::Text("resumed at the wrong byte");
                            return Ok();
                          }};
  t.result = client.Get(Context(), url, {}, receiver);
  return t;
}

TEST(Seam, FaultsStallsRedirectsAndWaitsAreTheClientsOwn) {
  const std::string data(50000, 'z');
  using Answer = std::function<void(httplib::Response&)>;
  auto whole = [data](httplib::Response& res) { res.set_content(data, "application/zip"); };
  auto status = [](int code, std::string name = "", std::string value = "") -> Answer {
    return [=](httplib::Response& res) {
      res.status = code;
      if (!name.empty()) res.set_header(name, value);
    };
  };
  struct Row {
    const char* name;
    std::vector<Answer> answers;  // one per request; the last one repeats
    std::vector<Fault> faults;
    std::string error;  // empty: a final answer, with status
    std::size_t requests;
    std::int64_t bytes;  // body bytes the host sent for the path
    int retries;
    milliseconds atLeast, below;  // the virtual time the Get took
    std::string lastRange;        // the last request's Range header
    long status = 200;            // the final answer's, without an error
  };
  const std::vector<Row> rows = {
      {"served", {whole}, {}, "", 1, 50000, 0, milliseconds(0), milliseconds(1)},
      {"busy twice, then served",
       {status(503), status(503), whole},
       {},
       "",
       3,
       50000,
       2,
       milliseconds(20 * 3 / 4 + 40 * 3 / 4),
       milliseconds(1000)},
      {"Retry-After that fits is waited for",
       {status(503, "Retry-After", "2"), whole},
       {},
       "",
       2,
       50000,
       1,
       seconds(2),
       seconds(3)},
      {"Retry-After past the deadline gives the answer at once",
       {status(503, "Retry-After", "600")},
       {},
       "",
       1,
       0,
       0,
       milliseconds(0),
       milliseconds(1),
       "",
       503},
      {"a stall before the head is given up on and tried again",
       {whole},
       {{.stallBeforeHead = seconds(45)}},
       "",
       2,
       50000,
       1,
       seconds(30),
       seconds(31)},
      {"a body cut short starts over",
       {whole},
       {{.cutAfter = 20000}},
       "",
       2,
       70000,
       1,
       milliseconds(15),
       milliseconds(1000)},
      {"a content provider that gives up drops the connection; the body starts over",
       {[data](httplib::Response& res) {
          res.set_content_provider(data.size(), "application/zip",
                                   [data](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= 20000) return false;
                                     sink.write(data.data() + offset, 10000);
                                     return true;
                                   });
        },
        whole},
       {},
       "",
       2,
       70000,
       1,
       milliseconds(15),
       milliseconds(1000)},
      {"a body that stalls for good is given up on and started over",
       {whole},
       {{.cutAfter = 20000, .stallAfterCut = testing::kForever}},
       "",
       2,
       70000,
       1,
       seconds(30),
       seconds(31)},
      {"a body cut short goes on where the server names its file",
       {[data](httplib::Response& res) {
         res.set_content(data, "application/zip");
         res.set_header("Accept-Ranges", "bytes");
         res.set_header("ETag", "\"v1\"");
       }},
       {{.cutAfter = 20000}},
       "",
       2,
       50000,
       1,
       milliseconds(15),
       milliseconds(1000),
       "bytes=20000-"},
      {"a connection never made, three times",
       {whole},
       {{.times = 3, .refuse = true}},
       "network: Get \"" + kURL + "\": Failed to connect to " + kHost +
           " port 443 after 0 ms: Couldn't connect to server",
       0,
       0,
       2,
       milliseconds(15),
       milliseconds(1000)},
      {"a redirect on the download host is followed",
       {status(302, "Location", "/other.zip")},
       {},
       "",
       1,
       0,
       0,
       milliseconds(0),
       milliseconds(1)},
      {"a redirect to a foreign host is refused",
       {status(302, "Location", "https://evil.example/z.zip")},
       {},
       "Get \"https://evil.example/z.zip\": verify: 허용 안 된 주소로 넘겨 줌 evil.example",
       1,
       0,
       0,
       milliseconds(0),
       milliseconds(1)},
  };
  for (const Row& r : rows) {
    ZV_ROW(rows, r);
    MemoryHost host;
    int calls = 0;
    host.On(kHost, kPath, [&](const httplib::Request&, httplib::Response& res) {
      r.answers[std::min<std::size_t>(std::size_t(calls++), r.answers.size() - 1)](res);
    });
    host.Serve(kHost, "/other.zip", data);
    if (!r.faults.empty()) host.Fail(kHost, kPath, r.faults);
    auto client = NewClient(host.Options());
    const auto before = host.Clock()->Elapsed();
    const Taken t = fetch(*client);
    const auto took = host.Clock()->Elapsed() - before;
    if (r.error.empty()) {
      ASSERT_TRUE(t.result.ok()) << t.result.error().text();
      EXPECT_EQ(t.status, r.status);
      EXPECT_EQ(t.body, r.status == 200 ? data : "");
    } else {
      ASSERT_FALSE(t.result.ok());
      EXPECT_EQ(t.result.error().text(), r.error);
    }
    std::size_t requests = 0;
    std::string lastRange;
    for (const auto& s : host.Seen()) {
      if (s.path != kPath) continue;
      ++requests;
      auto it = s.headers.find("range");
      lastRange = it == s.headers.end() ? "" : it->second;
    }
    EXPECT_EQ(requests, r.requests);
    EXPECT_EQ(host.BytesSent(kPath), r.bytes);
    EXPECT_EQ(client->TakeRetries().count, r.retries);
    EXPECT_GE(took, r.atLeast);
    EXPECT_LT(took, r.below);
    EXPECT_EQ(lastRange, r.lastRange);
  }
}

// A connection made ahead asks for the head only, and a sibling has a
// connection of its own.
TEST(Seam, ConnectionsAheadAskTheHeadOnEachConnectionOfItsOwn) {
  MemoryHost host;
  host.Serve(kHost, kPath, std::string(1000, 'x'));
  auto client = NewClient(host.Options());
  auto sibling = client->Sibling();
  ASSERT_NE(sibling, nullptr);
  sibling->Connect(Context(), kURL, {});
  ASSERT_TRUE(fetch(*sibling).result.ok());
  ASSERT_TRUE(fetch(*client).result.ok());
  const auto seen = host.Seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[0].remotePort, seen[1].remotePort) << "the sibling's connection, kept";
  EXPECT_NE(seen[2].remotePort, seen[1].remotePort) << "each client its own connection";
  EXPECT_EQ(host.BytesSent(kPath), 2000) << "no body for the head";
}

// A cancelled client stops waiting for an answer the handler holds back.
TEST(Seam, ACancelledClientStopsWaitingForAHeldAnswer) {
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false, released = false;
  MemoryHost host;
  host.On(kHost, kPath, [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu);
    asked = true;
    cv.notify_all();
    cv.wait_for(lock, seconds(20), [&] { return released; });
    res.set_content("late", "text/plain");
  });
  auto client = NewClient(host.Options());
  Context ctx;
  std::thread cancel([&] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, seconds(20), [&] { return asked; });
    ctx.Cancel();
  });
  std::string body;
  const auto r = client->Get(ctx, kURL, {},
                             {.head = [](const Head&) -> Result<void> { return Ok(); },
                              .body = [&body](std::string_view c) -> Result<More> {
                                body.append(c);
                                return More::Yes;
                              }});
  cancel.join();
  bool heldBack = false;
  {
    std::lock_guard<std::mutex> lock(mu);
    heldBack = !released;
    released = true;
  }
  cv.notify_all();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "network: Get \"" + kURL + "\": cancelled");
  EXPECT_TRUE(heldBack) << "the answer was still held back when the client gave up";
  EXPECT_TRUE(body.empty());
}

}  // namespace
}  // namespace zorvent::manifest
