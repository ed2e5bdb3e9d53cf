/*
 * Checks Download, which fetches an archive through the client into a file and accepts it only
 * within a size limit and with the expected SHA-256. The tests turn on when a failure happens. A
 * refusal by address, status or declared length comes before the destination is opened and leaves
 * an older file as it was. A failure once the body is being written deletes the destination, so no
 * partial or wrong archive stays behind. Most tests plant an old file first to tell the two apart.
 */
#include "manifest/fetch.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include "support/https_server.h"
#include "support/matchers.h"
#include "support/signer.h"
#include "support/tempdir.h"

namespace zorvent::manifest {
namespace {

using ::zorvent::testing::FailsWith;

using testing::Exists;
using testing::HttpsServer;
using testing::ReadFile;
using testing::Sha256Hex;
using testing::TempDir;
using testing::WriteFile;

const std::string kDl = "dl.zorvent.app";
const std::string kURL = "https://dl.zorvent.app/z.zip";

// The order of the members matters: the client is built from the server's options and dest from
// dir, so both must come after what they use.
struct Fixture {
  HttpsServer server;
  TempDir dir;
  std::unique_ptr<Client> client = NewClient(server.Options());
  std::string dest = dir / "archive.zip";

  // The first empty argument is the address policy; left empty, the built-in rule for release
  // hosts applies.
  Result<void> fetch(const std::string& expected, std::int64_t limit) {
    return Download(Context(), *client, kURL, expected, dest, limit, {}, {}, file::OS());
  }
};

// The limit is inclusive: 1000 bytes pass a limit of 1000.
TEST(Download, ExactlyTheLimitWithTheRightDigest) {
  Fixture f;
  const std::string body(1000, 'z');
  f.server.Serve(kDl, "/z.zip", body);
  WriteFile(f.dest, "an older archive that is longer than the new one, much longer indeed......");
  ASSERT_TRUE(f.fetch(Sha256Hex(body), 1000).ok());
  EXPECT_EQ(ReadFile(f.dest), body);
  struct stat st {};
  ASSERT_EQ(::stat(f.dest.c_str(), &st), 0);
  // 0666 without the write bits for group and others is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~0022u);
}

TEST(Download, DigestTextIsTrimmedAndCaseBlind) {
  Fixture f;
  const std::string body = "zip bytes";
  f.server.Serve(kDl, "/z.zip", body);
  std::string upper = Sha256Hex(body);
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& expected : {upper, Sha256Hex(body) + "\n", " \t" + upper + "\r\n"}) {
    auto r = f.fetch(expected, 100);
    EXPECT_TRUE(r.ok()) << expected << ": " << r.error().text();
  }
}

TEST(Download, OneByteOverTheLimitLeavesNoFile) {
  Fixture f;
  const std::string body(1001, 'z');
  // Without a declared length the limit is enforced on the bytes received.
  f.server.On(kDl, "/z.zip", [body](const httplib::Request&, httplib::Response& res) {
    // A chunked answer carries no Content-Length, so the check made before the file is opened has
    // nothing to go by.
    res.set_chunked_content_provider("application/zip", [body](size_t, httplib::DataSink& sink) {
      sink.write(body.data(), body.size());
      sink.done();
      return true;
    });
  });
  WriteFile(f.dest, "old");
  // The digest is the right one for all 1001 bytes, so only the size can be the reason for the
  // failure.
  auto r = f.fetch(Sha256Hex(body), 1000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "verify: 파일이 너무 큼");
  EXPECT_TRUE(r.error().is(Kind::Verify));
  EXPECT_FALSE(Exists(f.dest));
}

TEST(Download, DeclaredLengthOverTheLimitIsRefusedBeforeTheFileExists) {
  Fixture f;
  f.server.Serve(kDl, "/z.zip", std::string(1001, 'z'));
  WriteFile(f.dest, "old");
  // The digest does not matter here, because the refusal comes before any of the body is compared.
  auto r = f.fetch(Sha256Hex("x"), 1000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "verify: 파일이 너무 큼(1001)");
  EXPECT_EQ(ReadFile(f.dest), "old") << "refused before the destination was touched";
  // The second attempt starts with no file and shows that a refusal does not create one either.
  std::remove(f.dest.c_str());
  EXPECT_THAT(f.fetch(Sha256Hex("x"), 1000), FailsWith(Kind::Verify));
  EXPECT_FALSE(Exists(f.dest));
}

TEST(Download, WrongDigestDeletesTheFile) {
  Fixture f;
  const std::string body = "tampered";
  f.server.Serve(kDl, "/z.zip", body);
  WriteFile(f.dest, "old");
  // The space, capitals and newline are there to show that the message quotes the expected text as
  // it was given, not as trimmed for comparing.
  const std::string expected = " " + std::string(64, 'A') + "\n";
  auto r = f.fetch(expected, 100);
  ASSERT_THAT(r, FailsWith(Kind::Verify));
  EXPECT_EQ(r.error().text(),
            "verify: sha256 이 다름(기대 " + expected + ", 받은 " + Sha256Hex(body) + ")");
  EXPECT_FALSE(Exists(f.dest));
}

// Server errors and 429 count as network failures, reported by the bare number. The other codes
// here fail verification, even 206, whose body would be only part of an archive.
TEST(Download, StatusCodes) {
  struct Case {
    int status;
    const char* text;
    Kind kind;
  } cases[] = {
      {404, "verify: zip 주소 응답 404", Kind::Verify},
      {302, "verify: zip 주소 응답 302", Kind::Verify},  // a redirect without Location
      {206, "verify: zip 주소 응답 206", Kind::Verify},
      {503, "network: 503", Kind::Network},
      {500, "network: 500", Kind::Network},
      {429, "network: 429", Kind::Network},
  };
  Fixture f;
  WriteFile(f.dest, "old");
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    f.server.On(kDl, "/z.zip", [c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content("body", "text/plain");
    });
    // Digest and size fit the body that is sent, so the status alone decides.
    auto r = f.fetch(Sha256Hex("body"), 100);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_TRUE(r.error().is(c.kind));
    EXPECT_EQ(ReadFile(f.dest), "old") << c.status;
  }
}

TEST(Download, RefusedHostsAreNeverAsked) {
  Fixture f;
  // The second address names a release host, but over plain http, which the built-in rule refuses
  // as well.
  for (std::string url : {"https://evil.example/z.zip", "http://dl.zorvent.app/z.zip"}) {
    auto r = Download(Context(), *f.client, url, "x", f.dest, 100, {}, {}, file::OS());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "verify: 허용 안 된 주소 " + url);
  }
  EXPECT_TRUE(f.server.Seen().empty());
  EXPECT_FALSE(Exists(f.dest));

  // The policy decides alone: one that refuses everything blocks even the
  // release host, and one that allows a test host lets it through.
  auto refused = Download(
      Context(), *f.client, kURL, "x", f.dest, 100, [](const std::string&) { return false; }, {},
      file::OS());
  EXPECT_EQ(refused.error().text(), "verify: 허용 안 된 주소 " + kURL);
  EXPECT_TRUE(f.server.Seen().empty());
  auto let = Download(
      Context(), *f.client, "https://evil.example/z.zip", "x", f.dest, 100,
      [](const std::string&) { return true; }, {}, file::OS());
  // Any failure but the policy's will do. There is always an error to read, because "x" can never
  // match a digest.
  EXPECT_FALSE(let.error().text().starts_with("verify: 허용 안 된 주소")) << let.error().text();
}

TEST(Download, LateFailuresDeleteTheFile) {
  Fixture f;
  f.server.On(kDl, "/z.zip", [](const httplib::Request&, httplib::Response& res) {
    // The declared 500 bytes are under the limit of 1000, so the download gets past the length
    // check and fails only after it has begun writing.
    res.set_content_provider(500, "application/zip", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("partial", 7);
      return false;  // the connection drops
    });
  });
  WriteFile(f.dest, "old");
  auto r = f.fetch(Sha256Hex("x"), 1000);
  ASSERT_THAT(r, FailsWith(Kind::Network)) << r.error().text();
  EXPECT_FALSE(Exists(f.dest));
}

TEST(Download, UnwritableDestinationIsAWriteError) {
  Fixture f;
  f.server.Serve(kDl, "/z.zip", "body");
  // Missing parent folders are not created, and the failure is reported as a write error, distinct
  // from network and verification errors.
  auto r = Download(Context(), *f.client, kURL, Sha256Hex("body"), f.dir / "no/such/dir/a.zip", 100,
                    {}, {}, file::OS());
  ASSERT_THAT(r, FailsWith(Kind::Write));
}

TEST(Download, FiftyMiBLimit) {
  Fixture f;
  const std::string body(kMaxArchive, 'q');
  f.server.Serve(kDl, "/z.zip", body);
  ASSERT_TRUE(
      Download(Context(), *f.client, kURL, Sha256Hex(body), f.dest, kMaxArchive, {}, {}, file::OS())
          .ok());
  struct stat st {};
  ASSERT_EQ(::stat(f.dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kMaxArchive);
  // One byte more than 50 MiB (52428800) gives the 52428801 in the message. The digest still
  // belongs to the shorter body, but the declared length is refused first.
  f.server.Serve(kDl, "/z.zip", body + "q");
  auto over = Download(Context(), *f.client, kURL, Sha256Hex(body), f.dest, kMaxArchive, {}, {},
                       file::OS());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "verify: 파일이 너무 큼(52428801)");
}

}  // namespace
}  // namespace zorvent::manifest
