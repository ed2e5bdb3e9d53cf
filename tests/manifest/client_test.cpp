/*
 * Drives the HTTPS client end to end against a test server whose handlers run inside the test
 * process. Apart from the last test, which only passes strings to ChooseProxy, each test registers
 * paths on an HttpsServer, builds a client from the options that server hands out, fetches, and
 * checks the result. The server's own log of requests serves as the second witness: it shows which
 * hops were really asked, over which connection and with which headers. Options have to be changed
 * before NewClient is called, because the client is built from them.
 */
#include "manifest/client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/https_server.h"
#include "support/matchers.h"
#include "support/proxy.h"
#include "support/tempdir.h"
#include "support/tls.h"

namespace zorvent::manifest {
namespace {

using ::zorvent::testing::FailsWith;

using std::chrono::milliseconds;
using testing::HttpsServer;
using testing::kForeignHost;

const std::string kApex = "zorvent.app";
const std::string kDl = "dl.zorvent.app";

struct Got {
  Result<void> result = Ok();
  Head head;
  std::string body;
};

// Runs one fetch and gathers what the callbacks deliver. The head is overwritten on each call and
// the chunks are appended, so a body that arrives in pieces is compared as a whole.
Got get(Client& c, const std::string& url, const std::vector<std::string>& headers = {},
        const Context& ctx = Context()) {
  Got g;
  Receiver r{.head = [&](const Head& h) -> Result<void> {
               g.head = h;
               return Ok();
             },
             .body = [&](std::string_view chunk) -> Result<More> {
               g.body.append(chunk);
               return More::Yes;
             }};
  g.result = c.Get(ctx, url, headers, r);
  return g;
}

// The redirect carries a body of its own, "moved", so a client that passed a hop's body to the
// receiver would fail the body checks in the tests below.
void redirect(HttpsServer& s, const std::string& host, const std::string& path,
              const std::string& to, int status = 302) {
  // Captured by value, since the handler runs long after this function's arguments are gone.
  s.On(host, path, [to, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", to);
    res.set_content("moved", "text/plain");
  });
}

TEST(Client, FollowsFourRedirectsBetweenAllowedHosts) {
  HttpsServer s;
  redirect(s, kApex, "/r0", "https://dl.zorvent.app/r1", 301);
  redirect(s, kDl, "/r1", "/r2", 302);  // relative to the current host
  // An explicit :443 must still count as the allowed host.
  redirect(s, kDl, "/r2", "https://zorvent.app:443/r3", 303);
  redirect(s, kApex, "/r3", "https://zorvent.app/r4", 307);
  s.Serve(kApex, "/r4", "the end");
  auto c = NewClient(s.Options());
  auto g = get(*c, "https://zorvent.app/r0");
  ASSERT_TRUE(g.result.ok()) << g.result.error().text();
  EXPECT_EQ(g.head.status, 200);
  EXPECT_EQ(g.body, "the end");
  // Four redirects plus the final answer.
  EXPECT_EQ(s.Seen().size(), 5u);
}

TEST(Client, FifthRedirectIsRefused) {
  HttpsServer s;
  for (int i = 0; i < 5; ++i) {
    // With i = 4 this sends /r4 to /r5, the one hop over the limit.
    redirect(s, kApex, "/r" + std::to_string(i), "/r" + std::to_string(i + 1), 308);
  }
  // The target exists, so a client that followed the fifth redirect would succeed with "never"
  // instead of failing for some other reason.
  s.Serve(kApex, "/r5", "never");
  auto c = NewClient(s.Options());
  auto g = get(*c, "https://zorvent.app/r0");
  ASSERT_THAT(g.result, FailsWith(Kind::Verify));
  EXPECT_FALSE(g.result.error().is(Kind::Network));
  EXPECT_NE(g.result.error().text().find("verify: 넘겨 주기가 너무 많음"), std::string::npos)
      << g.result.error().text();
  EXPECT_EQ(s.Seen().size(), 5u) << "the fifth redirect's target is never asked";
  EXPECT_TRUE(g.body.empty());
}

TEST(Client, RedirectToAnotherHostIsRefusedBeforeItIsAsked) {
  HttpsServer s;
  // The text the error must name: a port stays in it (":8443"), while the "user@" part is dropped.
  // The last two rows point at allowed hosts and are refused for plain http and for user info.
  struct Case {
    std::string location, named;
  } cases[] = {
      {std::string("https://") + kForeignHost + "/steal", kForeignHost},
      {std::string("https://") + kForeignHost + ":8443/x", std::string(kForeignHost) + ":8443"},
      {"http://zorvent.app/plain", "zorvent.app"},
      {"https://user@dl.zorvent.app/x", "dl.zorvent.app"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    // Every row registers /go again on the same server, and the client is new each time.
    redirect(s, kDl, "/go", c.location);
    auto client = NewClient(s.Options());
    auto g = get(*client, "https://dl.zorvent.app/go");
    ASSERT_THAT(g.result, FailsWith(Kind::Verify)) << c.location;
    EXPECT_NE(g.result.error().text().find("허용 안 된 주소로 넘겨 줌 " + c.named),
              std::string::npos)
        << g.result.error().text();
  }
  // The log spans all four rows, so one pass after the loop covers them.
  for (const auto& r : s.Seen()) EXPECT_NE(r.host, kForeignHost);
}

// With no Location there is nothing to follow, so the fetch succeeds and the caller has to look at
// the status itself.
TEST(Client, ThreeHundredWithoutLocationIsTheAnswer) {
  HttpsServer s;
  s.On(kApex, "/x", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
  auto c = NewClient(s.Options());
  auto g = get(*c, "https://zorvent.app/x");
  ASSERT_TRUE(g.result.ok());
  EXPECT_EQ(g.head.status, 302);
}

TEST(Client, SendsHeadersReusesConnectionsAndReportsLength) {
  HttpsServer s;
  s.Serve(kApex, "/a", "12345");
  auto c = NewClient(s.Options());
  auto first = get(*c, "https://zorvent.app/a", {"User-Agent: ZorventUpdater/9", "X-Test: 1"});
  auto second = get(*c, "https://zorvent.app/a");
  ASSERT_TRUE(first.result.ok() && second.result.ok());
  EXPECT_EQ(first.head.contentLength, 5);
  auto seen = s.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers["user-agent"], "ZorventUpdater/9");
  EXPECT_EQ(seen[0].headers["x-test"], "1");
  // Neither header was asked for, so the client must not add them on its own.
  EXPECT_EQ(seen[0].headers.count("cookie"), 0u);
  EXPECT_EQ(seen[0].headers.count("accept"), 0u);
  // The same client-side port on both requests means that one connection carried them.
  EXPECT_EQ(seen[0].remotePort, seen[1].remotePort) << "the connection was not reused";
}

TEST(Client, TransportFailuresAreNetworkErrors) {
  HttpsServer s;
  // Abrupt close: a declared length that never arrives.
  s.On(kApex, "/cut", [](const httplib::Request&, httplib::Response& res) {
    // Declares 1000 bytes, writes 7, then returns false to break off.
    res.set_content_provider(1000, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               sink.write("partial", 7);
                               return false;
                             });
  });
  auto c = NewClient(s.Options());
  auto cut = get(*c, "https://zorvent.app/cut");
  ASSERT_THAT(cut.result, FailsWith(Kind::Network)) << cut.result.error().text();

  // The system's roots do not know the test CA: TLS is really verified.
  auto o = s.Options();
  o.caFile = "/nonexistent-ca.pem";
  auto strict = NewClient(o);
  auto untrusted = get(*strict, "https://zorvent.app/cut");
  ASSERT_THAT(untrusted.result, FailsWith(Kind::Network));
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(untrusted.result.error().text().rfind("network: Get \"https://zorvent.app/cut\": ", 0),
            0u)
      << untrusted.result.error().text();
}

// A computer clock off by days makes the server's certificate look outside
// its dates: still a network failure, told apart by its cause, and only then.
TEST(Client, ACertificateOutsideItsDatesIsToldApart) {
  // Validity offsets are seconds relative to now: {-30 * day, -2 * day} ended two days ago.
  const long day = 24 * 3600;
  struct Case {
    const char* name;
    testing::Validity validity;
    bool ok;
    bool dates;
  } cases[] = {
      {"valid now", {}, true, false},
      {"not valid yet (the clock is behind)", {3 * day, 30 * day}, false, true},
      {"expired (the clock is ahead)", {-30 * day, -2 * day}, false, true},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    testing::TempDir dir;
    // The certificate is fixed when the server is built, so each row needs its own. The directory
    // is declared first and therefore outlives the server.
    HttpsServer s(testing::MakePKI(dir.path(), {kApex, kDl}, c.validity), 0);
    s.Serve(kApex, "/x", "x");
    auto client = NewClient(s.Options());
    auto got = get(*client, "https://zorvent.app/x");
    EXPECT_EQ(got.result.ok(), c.ok);
    // A successful result holds no error to inspect, so the checks below are for failing rows
    // only.
    if (c.ok) continue;
    EXPECT_THAT(got.result, FailsWith(Kind::Network));
    EXPECT_EQ(HasCause(got.result.error(), Cause::CertificateDate), c.dates)
        << got.result.error().text();
  }
  // A certificate no root vouches for is another matter.
  HttpsServer s;
  s.Serve(kApex, "/x", "x");
  auto o = s.Options();
  o.caFile = "/nonexistent-ca.pem";
  auto strict = NewClient(o);
  auto untrusted = get(*strict, "https://zorvent.app/x");
  ASSERT_THAT(untrusted.result, FailsWith(Kind::Network));
  EXPECT_FALSE(HasCause(untrusted.result.error(), Cause::CertificateDate));
}

TEST(Client, CancellingEndsAStalledBodyPromptly) {
  HttpsServer s;
  s.On(kApex, "/stall", [&s](const httplib::Request&, httplib::Response& res) {
    // Promises 1 MiB, sends one byte, then holds the response open until the server is stopping,
    // so the body cannot finish by itself.
    res.set_content_provider(1 << 20, "application/octet-stream",
                             [&s](size_t, size_t, httplib::DataSink& sink) {
                               sink.write("x", 1);
                               while (!s.Stopping()) std::this_thread::sleep_for(milliseconds(20));
                               return false;
                             });
  });
  auto c = NewClient(s.Options());
  Context ctx;
  // Another thread cancels once the first byte has arrived and the body stalls.
  std::promise<void> arrived;
  // The thread cancels its own copy of the context, so the test also relies on copies sharing
  // their cancelled state.
  std::thread canceller([ctx, first = arrived.get_future()] {
    first.wait();
    ctx.Cancel();
  });
  std::string body;
  Receiver r{.head = [](const Head&) -> Result<void> { return Ok(); },
             .body = [&](std::string_view chunk) -> Result<More> {
               // Only the first chunk may signal, as setting a promise twice throws. The check
               // must come before the append.
               if (body.empty()) arrived.set_value();
               body.append(chunk);
               return More::Yes;
             }};
  const auto start = std::chrono::steady_clock::now();
  const Result<void> result = c->Get(ctx, "https://zorvent.app/stall", {}, r);
  const auto took = std::chrono::steady_clock::now() - start;
  if (body.empty()) arrived.set_value();  // the canceller must end either way
  // Joined before any ASSERT, which returns early on failure: destroying a thread that is still
  // joinable ends the process.
  canceller.join();
  ASSERT_THAT(result, FailsWith(Kind::Network));
  EXPECT_EQ(body, "x");
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(Client, OneDeadlineCoversEveryHop) {
  // Each hop takes 500 ms of the client's clock: the first three begin inside
  // the 1200 ms, the fourth would not.
  HttpsServer s;
  // Atomic because the handlers write them on the server's side while the client's clock reads
  // elapsedMs.
  std::atomic<int> elapsedMs{0}, asked{0};
  for (int i = 0; i < 3; ++i) {
    s.On(kApex, "/slow" + std::to_string(i),
         [i, &elapsedMs, &asked](const httplib::Request&, httplib::Response& res) {
           ++asked;
           elapsedMs += 500;
           res.status = 302;
           res.set_header("Location", "/slow" + std::to_string(i + 1));
         });
  }
  s.Serve(kApex, "/slow3", "late");
  auto o = s.Options();
  o.timeout = milliseconds(1200);
  const auto epoch = std::chrono::steady_clock::now();
  // Time moves only when a handler adds to it, so the hops start at 0, 500, 1000 and 1500 ms
  // however slow the machine is.
  o.clock = [&] { return epoch + milliseconds(elapsedMs.load()); };
  auto c = NewClient(o);
  auto g = get(*c, "https://zorvent.app/slow0");
  ASSERT_THAT(g.result, FailsWith(Kind::Network));
  EXPECT_NE(g.result.error().text().find("deadline exceeded"), std::string::npos)
      << g.result.error().text();
  EXPECT_EQ(asked.load(), 3);
  // /slow3 does not add to asked, so it is the empty body that shows "late" was never delivered.
  EXPECT_TRUE(g.body.empty());
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was unset is removed again, not left empty, since the two can mean different
  // things to a reader.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Client, HonoursTheProxyVariables) {
  HttpsServer s;
  s.Serve(kApex, "/p", "via proxy");
  testing::ConnectProxy proxy(s.port());
  // Both spellings are blanked so that the machine's own exceptions cannot bypass the proxy.
  ScopedEnv off("NO_PROXY", "");
  ScopedEnv offLower("no_proxy", "");
  for (const char* var : {"HTTPS_PROXY", "https_proxy"}) {
    // Restored at the end of each pass, so the second spelling is tried without the first one's
    // value.
    ScopedEnv p(var, "http://127.0.0.1:" + std::to_string(proxy.port()));
    auto o = s.Options();
    o.connectTo.clear();  // only the proxy knows the way
    auto c = NewClient(o);
    // The proxy's log grows across passes, so the count is compared with its value before the
    // fetch.
    const auto before = proxy.Requests().size();
    auto g = get(*c, "https://zorvent.app/p");
    ASSERT_TRUE(g.result.ok()) << var << ": " << g.result.error().text();
    EXPECT_EQ(g.body, "via proxy");
    ASSERT_EQ(proxy.Requests().size(), before + 1) << var;
    EXPECT_EQ(proxy.Requests().back().rfind("CONNECT zorvent.app:443 ", 0), 0u)
        << proxy.Requests().back();
  }
  for (const char* var : {"NO_PROXY", "no_proxy"}) {
    ScopedEnv p("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
    ScopedEnv n(var, "zorvent.app");
    // connectTo stays in place here, giving the client a direct way to the server once the proxy
    // is ruled out.
    auto c = NewClient(s.Options());
    const auto before = proxy.Requests().size();
    auto g = get(*c, "https://zorvent.app/p");
    ASSERT_TRUE(g.result.ok()) << var << ": " << g.result.error().text();
    EXPECT_EQ(proxy.Requests().size(), before) << var << " was not honoured";
  }
}

// Windows keeps a person's proxy in its settings, in its own forms.
TEST(Client, ChoosesTheHttpsProxyFromTheSystemSettings) {
  struct Case {
    std::string proxy, bypass;
    ProxyChoice want;
  };
  const Case cases[] = {
      {"proxy.corp:8080", "", {"proxy.corp:8080", ""}},
      {"http=h1:80;https=h2:443",
       "<local>;*.corp.example;10.0.0.1",
       {"h2:443", ".corp.example,10.0.0.1"}},
      {"HTTPS=h2:1 ftp=x:2", "a.example, b.example", {"h2:1", "a.example,b.example"}},
      {"http=h1:80", "", {"", ""}},  // nothing for https
      {"https=h2:443;h3:3128", "", {"h2:443", ""}},
      {"", "<local>", {"", ""}},
  };
  for (const Case& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(ChooseProxy(c.proxy, c.bypass), c.want);
  }
}

}  // namespace
}  // namespace zorvent::manifest
