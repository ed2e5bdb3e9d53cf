#include "manifest/fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "base/digest.h"
#include "base/file.h"
#include "base/text.h"
#include "manifest/manifest.h"
#include "ui/formats.h"

namespace zorvent::manifest {
namespace {

// The headers every download sends.
std::vector<std::string> sentHeaders() {
  return {"User-Agent: " + UserAgent()};
}

// The open destination: closed on every way out, and removed unless kept.
class Destination {
 public:
  Destination(file::Handle h, file::Ops& files) : h_(std::move(h)), files_(files) {}
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  ~Destination() {
    if (keep_) return;
    // Closed before the removal, since Windows may refuse to delete a file that is still open.
    if (h_.IsOpen()) (void)h_.Close();
    (void)files_.Remove(h_.Path());
  }
  Result<void> write(std::string_view data) { return h_.Write(data); }
  // Empties the file for a transfer that starts over.
  void restart() {
    (void)h_.Truncate(0);
    (void)h_.Seek(0);
  }
  // Keeps the first kept bytes for a transfer that goes on, and hashes them
  // as they are on disk.
  Result<void> keep(std::int64_t kept, digest::Sha256& hash) {
    ZV_TRY(h_.Truncate(kept));
    std::string buf(1 << 16, '\0');
    for (std::int64_t at = 0; at < kept;) {
      // With kept = 100000 the first pass asks for 65536 bytes and, if it gets them, the second
      // for 34464; kept = 0 skips the loop.
      const auto want = std::size_t(std::min<std::int64_t>(std::int64_t(buf.size()), kept - at));
      const std::size_t n = ZV_TRY(h_.ReadAt(buf.data(), want, at));
      // Reading nothing before kept is reached means the file is shorter than the transfer claims;
      // without this check the loop would never end.
      if (n == 0) return Error::Os("read", h_.Path(), std::make_error_code(std::errc::io_error));
      hash.Update(std::string_view(buf.data(), n));
      at += std::int64_t(n);
    }
    return h_.Seek(kept);
  }
  // Closes the finished file; a failure is the platform's own error.
  Result<void> closeAndKeep() {
    // keep_ is set after the close has succeeded, so a failed close still leads the destructor to
    // remove the file.
    ZV_TRY(h_.Close());
    keep_ = true;
    return Ok();
  }

 private:
  file::Handle h_;
  file::Ops& files_;
  bool keep_ = false;
};

}  // namespace

bool Allowed(const std::string& url) {
  return AllowedHost(ParseURL(url));
}

Result<std::int64_t> BoundedGet(const Context& ctx, Client& client, const std::string& url,
                                const Bounded& request, const Sink& sink) {
  const bool allowed = request.allow ? request.allow(url) : Allowed(url);
  if (!allowed) return ui::Fail(Kind::Verify, ui::Detail::NotAllowed, {url});
  const std::int64_t limit = request.limit;
  std::int64_t taken = 0;
  Receiver receiver{
      .head = [&](const Head& h) -> Result<void> {
        if (h.status != 200) return request.badStatus(h.status);
        return sink.open ? sink.open(h) : Ok();
      },
      .body = [&](std::string_view chunk) -> Result<More> {
        // Never take in more than limit + 1 bytes.
        chunk = chunk.substr(0, std::size_t(limit + 1 - taken));
        ZV_TRY(sink.write(chunk));
        taken += std::int64_t(chunk.size());
        return taken > limit ? More::No : More::Yes;
      },
  };
  if (sink.reset) {
    receiver.reset = [&] {
      taken = 0;
      sink.reset();
    };
  }
  if (sink.reset && sink.resume) {
    receiver.resume = [&](std::int64_t kept) -> Result<void> {
      if (kept != taken) return Error::Wrap(Kind::Network, "resumed at the wrong byte");
      return sink.resume(kept);
    };
  }
  ZV_TRY(client.Get(ctx, url, request.headers, receiver));
  return taken;
}

void Connect(const Context& ctx, Client& client, const std::string& url, const Policy& allow) {
  if (allow ? allow(url) : Allowed(url)) client.Connect(ctx, url, sentHeaders());
}

Result<void> Download(const Context& ctx, Client& client, const std::string& url,
                      const std::string& expected, const std::string& dest, std::int64_t limit,
                      const Policy& allow, const Progress& progress, file::Ops& files,
                      std::string_view what) {
  std::optional<digest::Sha256> hash(std::in_place);
  std::unique_ptr<Destination> file;
  std::int64_t written = 0;
  std::optional<std::int64_t> total;
  const Bounded request{
      .headers = sentHeaders(),
      .limit = limit,
      .badStatus =
          [what](long status) {
            if (status >= 500 || status == 429) {
              return ui::Fail(Kind::Network, ui::Detail::ServerBusy, {std::to_string(status)});
            }
            return ui::Fail(Kind::Verify, ui::Detail::Status,
                            {std::string(what), std::to_string(status)});
          },
      .allow = allow,
  };
  const Sink sink{
      .open = [&](const Head& h) -> Result<void> {
        if (h.contentLength && *h.contentLength > limit) {
          return ui::Fail(Kind::Verify, ui::Detail::FileTooLargeSize,
                          {std::to_string(*h.contentLength)});
        }
        total = h.contentLength;
        if (file) {  // a later attempt writes the same file from its start
          file->restart();
          return Ok();
        }
        auto opened = files.Open(
            dest,
            {.access = file::Access::ReadWrite, .create = file::Create::Truncate, .perm = 0666});
        if (!opened.ok()) return Error::Wrap(Kind::Write, opened.error());
        file = std::make_unique<Destination>(std::move(*opened), files);
        return Ok();
      },
      .write = [&](std::string_view chunk) -> Result<void> {
        hash->Update(chunk);
        // The disk refusing the body (full, over quota, failing) is a write
        // failure, not the network's.
        if (auto w = file->write(chunk); !w.ok()) return Error::Wrap(Kind::Write, w.error());
        written += std::int64_t(chunk.size());
        if (progress) progress(written, total);
        return Ok();
      },
      .reset =
          [&] {
            // The digest covers the whole file of the attempt that finishes.
            hash.emplace();
            written = 0;
            if (file) file->restart();
          },
      .resume = [&](std::int64_t kept) -> Result<void> {
        // BoundedGet has checked that kept is what write took.
        if (!file) return Error::Wrap(Kind::Network, "resumed at the wrong byte");
        hash.emplace();
        if (auto k = file->keep(kept, *hash); !k.ok()) {
          return Error::Wrap(Kind::Write, k.error());
        }
        return Ok();
      },
  };
  auto taken = BoundedGet(ctx, client, url, request, sink);
  if (!taken.ok()) return taken.error();
  if (!file) return Error::Wrap(Kind::Network, "no response body");
  if (*taken > limit) return ui::Fail(Kind::Verify, ui::Detail::FileTooLarge);

  const std::string got = hash->Hex();
  if (!text::EqualFold(text::TrimSpace(expected), got)) {
    return ui::Fail(Kind::Verify, ui::Detail::Sha, {expected, got});
  }
  return file->closeAndKeep();
}

}  // namespace zorvent::manifest
