/*
 * Packs data into a zlib stream in one call, and unpacks one in pieces of up to 64 KiB, so Inflate
 * need not hold either side whole. Inflate pulls compressed bytes from the source, runs them
 * through one zlib state and checks the bound before each piece reaches the drain. A refused
 * stream sets bad and a failing callback sets err, which keeps the two causes apart. InflateText
 * runs the same loop over text in memory.
 */
#include "base/squeeze.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace zorvent::squeeze {

std::string Deflate(std::string_view data, Effort effort) {
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                           reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()),
                           effort == Effort::Best ? Z_BEST_COMPRESSION : Z_BEST_SPEED);
  // compressBound leaves room for any input; only memory can run out.
  if (rc != Z_OK) throw std::bad_alloc();
  // compress2 took size as the room available and left the real length in it.
  out.resize(size);
  return out;
}

namespace {

// The inflate state, ended however the stream ends.
class Stream {
 public:
  Stream() { ok_ = inflateInit(&z_) == Z_OK; }
  ~Stream() {
    if (ok_) inflateEnd(&z_);
  }
  // zlib's inner state points back at this z_stream, and a copy would also be ended twice.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  bool ok() const { return ok_; }
  z_stream& z() { return z_; }

 private:
  // Zeroed before inflateInit reads it: null allocator fields choose zlib's own.
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

Inflated Inflate(const Source& in, const Drain& out, std::int64_t bound) {
  Inflated r;
  Stream s;
  if (!s.ok()) {
    r.bad = "inflate: cannot start";
    return r;
  }
  std::vector<char> input(1 << 16), output(1 << 16);
  bool ended = false;
  for (;;) {
    auto got = in(input.data(), input.size());
    if (!got.ok()) {
      r.err = got.error();
      return r;
    }
    if (*got == 0) break;
    // Catches extra bytes that arrive in a later read than the stream's end.
    if (ended) {
      r.bad = "inflate: data after the end of the stream";
      return r;
    }
    z_stream& z = s.z();
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = uInt(*got);
    // Inflates until the input is used up and no output is pending.
    do {
      z.next_out = reinterpret_cast<Bytef*>(output.data());
      z.avail_out = uInt(output.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      // Follows a round that filled the output exactly with nothing left pending; it is not
      // damage.
      if (rc == Z_BUF_ERROR) break;  // nothing more without more input
      if (rc != Z_OK && rc != Z_STREAM_END) {
        r.bad = std::string("inflate: ") + (z.msg != nullptr ? z.msg : "damaged stream");
        return r;
      }
      const std::size_t n = output.size() - z.avail_out;
      // With a bound of 100000, a first full piece of 65536 passes and a second would make 131072,
      // so it is refused before the drain sees it.
      if (r.bytes + std::int64_t(n) > bound) {
        r.bad = "inflate: larger than declared";
        return r;
      }
      if (n > 0) {
        if (auto w = out(std::string_view(output.data(), n)); !w.ok()) {
          r.err = w.error();
          return r;
        }
        r.bytes += std::int64_t(n);
      }
      ended = rc == Z_STREAM_END;
    } while (!ended && (z.avail_in > 0 || z.avail_out == 0));
    if (ended && z.avail_in > 0) {
      r.bad = "inflate: data after the end of the stream";
      return r;
    }
  }
  // An empty source ends here too.
  if (!ended) r.bad = "inflate: the stream ends early";
  return r;
}

Result<std::string> InflateText(std::string_view stream, std::int64_t bound) {
  std::string text;
  std::size_t at = 0;
  const Inflated got = Inflate(
      [&](char* buf, std::size_t size) -> Result<std::size_t> {
        const std::size_t n = std::min(size, stream.size() - at);
        std::copy_n(stream.data() + at, n, buf);
        at += n;
        return n;
      },
      [&text](std::string_view piece) -> Result<void> {
        text.append(piece);
        return Ok();
      },
      bound);
  // Neither callback above returns an error, so err stays empty.
  if (got.bad) return Error::Text(*got.bad);
  return text;
}

}  // namespace zorvent::squeeze
