/*
 * Streams one URL into a file, hashing as it writes, and leaves the file in place only if its size
 * and SHA-256 hold. The head callback checks the status and declared length before opening the
 * destination, so a refused response creates nothing. The body callback then hashes, writes and
 * counts each chunk, and the digest is compared once the transfer ends. The callbacks share the
 * hash, the count and the open file, so head must succeed before body runs.
 */
#include "apply/download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/digest.h"
#include "base/file.h"
#include "base/text.h"
#include "consts/consts.h"
#include "manifest/manifest.h"

namespace zorvent::apply {
namespace {

// The open destination: closed on every way out, and removed unless kept.
class Destination {
 public:
  // Takes ownership of fd; the destructor unlinks the path even if a file stood there before the
  // download.
  Destination(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  ~Destination() {
    if (fd_ >= 0) ::close(fd_);
    if (!keep_) ::unlink(path_.c_str());
  }
  Result<void> write(std::string_view data) { return file::WriteAll(fd_, data, path_); }
  // Closes the finished file; a failure is the platform's own error.
  Result<void> closeAndKeep() {
    int fd = fd_;
    // Cleared before close so the destructor can't close the number again; if close fails, keep_
    // stays false and the file is removed.
    fd_ = -1;
    if (::close(fd) != 0) return Error::Os("close", path_, LastErrno());
    keep_ = true;
    return Ok();
  }

 private:
  std::string path_;
  int fd_;
  bool keep_ = false;
};

}  // namespace

std::function<bool(const std::string&)> allowURL = [](const std::string& url) {
  return consts::AllowedHost(consts::ParseURL(url));
};

Result<void> DownloadLimit(const Context& ctx, manifest::Client& client, const std::string& url,
                           const std::string& expected, const std::string& dest,
                           std::int64_t limit) {
  if (!allowURL(url)) return Error::Wrap(Kind::Verify, "허용 안 된 주소 " + url);

  digest::Sha256 hash;
  std::unique_ptr<Destination> file;
  std::int64_t copied = 0;
  manifest::Receiver receiver{
      .head = [&](const manifest::Head& h) -> Result<void> {
        // A 503 or 429 is a Network error, while a 404 falls through to Verify.
        if (h.status >= 500 || h.status == 429) {
          return Error::Wrap(Kind::Network, std::to_string(h.status));
        }
        if (h.status != 200) {
          return Error::Wrap(Kind::Verify, fmt::format("zip 주소 응답 {}", h.status));
        }
        // An absent length passes here, leaving the count in body to enforce the limit.
        if (h.contentLength && *h.contentLength > limit) {
          return Error::Wrap(Kind::Verify, fmt::format("파일이 너무 큼({})", *h.contentLength));
        }
        int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return Error::Wrap(Kind::Write, Error::Os("open", dest, LastErrno()).text());
        file = std::make_unique<Destination>(dest, fd);
        return Ok();
      },
      .body = [&](std::string_view chunk) -> Result<manifest::More> {
        // Never take in more than limit + 1 bytes.
        const auto room = std::size_t(limit + 1 - copied);
        // With limit 10 and 8 bytes copied, a 5-byte chunk is cut to 3; the count reaches 11,
        // which proves the excess and stops the transfer.
        chunk = chunk.substr(0, room);
        hash.Update(chunk);
        if (auto w = file->write(chunk); !w.ok()) {
          return Error::Wrap(Kind::Network, w.error().text());
        }
        copied += std::int64_t(chunk.size());
        return copied > limit ? manifest::More::No : manifest::More::Yes;
      },
  };
  ZV_TRY(client.Get(ctx, url, {"User-Agent: " + manifest::UserAgent()}, receiver));
  if (!file) return Error::Wrap(Kind::Network, "no response body");
  if (copied > limit) return Error::Wrap(Kind::Verify, "파일이 너무 큼");

  const std::string got = hash.Hex();
  // Surrounding space and letter case are ignored, but an empty expected hash never matches.
  if (!text::EqualFold(text::TrimSpace(expected), got)) {
    return Error::Wrap(Kind::Verify,
                       fmt::format("sha256 이 다름(기대 {}, 받은 {})", expected, got));
  }
  return file->closeAndKeep();
}

Result<void> Download(const Context& ctx, manifest::Client& client, const std::string& url,
                      const std::string& expected, const std::string& dest) {
  return DownloadLimit(ctx, client, url, expected, dest, kDownloadLimit);
}

}  // namespace zorvent::apply
