#include "base/patch.h"

#include <zstd.h>

#include <algorithm>
#include <new>
#include <vector>

namespace zorvent::patch {
namespace {

// Long-distance matching finds what moved far within the old file; the
// window reaches from the start of the old file to the end of the new one.
constexpr int kLevel = 19;

int windowLogFor(std::size_t bytes) {
  int log = 10;  // the smallest window zstd has
  while (log < kMaxWindowLog && (std::size_t(1) << log) < bytes) ++log;
  return log;
}

struct CCtx {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ~CCtx() { ZSTD_freeCCtx(c); }
};
struct DCtx {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ~DCtx() { ZSTD_freeDCtx(d); }
};

}  // namespace

std::string Make(std::string_view prev, std::string_view next) {
  CCtx z;
  if (z.c == nullptr) throw std::bad_alloc();
  auto set = [&z](ZSTD_cParameter p, int v) {
    if (ZSTD_isError(ZSTD_CCtx_setParameter(z.c, p, v))) throw std::bad_alloc();
  };
  set(ZSTD_c_compressionLevel, kLevel);
  set(ZSTD_c_windowLog, windowLogFor(prev.size() + next.size()));
  set(ZSTD_c_enableLongDistanceMatching, 1);
  set(ZSTD_c_checksumFlag, 0);  // the list carries the new content's SHA-256
  set(ZSTD_c_contentSizeFlag, 1);
  if (ZSTD_isError(ZSTD_CCtx_refPrefix(z.c, prev.data(), prev.size()))) throw std::bad_alloc();
  std::string out(ZSTD_compressBound(next.size()), '\0');
  const std::size_t n = ZSTD_compress2(z.c, out.data(), out.size(), next.data(), next.size());
  // The bound leaves room for any input; only memory can run out.
  if (ZSTD_isError(n)) throw std::bad_alloc();
  out.resize(n);
  return out;
}

squeeze::Inflated Apply(const squeeze::Source& in, std::string_view prev, const squeeze::Drain& out,
                        std::int64_t bound) {
  squeeze::Inflated r;
  DCtx z;
  if (z.d == nullptr ||
      ZSTD_isError(ZSTD_DCtx_setParameter(z.d, ZSTD_d_windowLogMax, kMaxWindowLog)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(z.d, prev.data(), prev.size()))) {
    r.bad = "patch: cannot start";
    return r;
  }
  std::vector<char> input(1 << 16), output(ZSTD_DStreamOutSize());
  bool ended = false, any = false;
  for (;;) {
    auto got = in(input.data(), input.size());
    if (!got.ok()) {
      r.err = got.error();
      return r;
    }
    if (*got == 0) break;
    any = true;
    if (ended) {
      r.bad = "patch: data after the end of the frame";
      return r;
    }
    ZSTD_inBuffer zin{input.data(), *got, 0};
    // Decodes until the input is used up and no output is pending.
    for (;;) {
      ZSTD_outBuffer zout{output.data(), output.size(), 0};
      const std::size_t rc = ZSTD_decompressStream(z.d, &zout, &zin);
      if (ZSTD_isError(rc)) {
        r.bad = std::string("patch: ") + ZSTD_getErrorName(rc);
        return r;
      }
      if (r.bytes + std::int64_t(zout.pos) > bound) {
        r.bad = "patch: larger than declared";
        return r;
      }
      if (zout.pos > 0) {
        if (auto w = out(std::string_view(output.data(), zout.pos)); !w.ok()) {
          r.err = w.error();
          return r;
        }
        r.bytes += std::int64_t(zout.pos);
      }
      ended = rc == 0;
      if (ended || (zin.pos == zin.size && zout.pos < zout.size)) break;
    }
    if (ended && zin.pos < zin.size) {
      r.bad = "patch: data after the end of the frame";
      return r;
    }
  }
  if (!ended) r.bad = any ? "patch: the frame ends early" : "patch: empty";
  return r;
}

Result<std::string> ApplyText(std::string_view patch, std::string_view prev, std::int64_t bound) {
  std::string text;
  std::size_t at = 0;
  const squeeze::Inflated got = Apply(
      [&](char* buf, std::size_t size) -> Result<std::size_t> {
        const std::size_t n = std::min(size, patch.size() - at);
        std::copy_n(patch.data() + at, n, buf);
        at += n;
        return n;
      },
      prev,
      [&text](std::string_view piece) -> Result<void> {
        text.append(piece);
        return Ok();
      },
      bound);
  if (got.bad) return Error::Text(*got.bad);
  if (got.err) return *got.err;
  return text;
}

}  // namespace zorvent::patch
