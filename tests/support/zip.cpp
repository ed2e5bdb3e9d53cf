/*
 * Builds a ZIP archive in memory, byte by byte. Each entry's content is packed first, because its
 * header needs the CRC and both sizes. BuildZip then appends a local header and the packed bytes
 * to the output, while it collects the matching central directory record in a second string. That
 * string and the closing record follow after the last entry.
 */
#include "support/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/tempdir.h"

namespace zorvent::testing {
namespace {

void put16(std::string& out, std::uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  // ZIP numbers are little-endian, so the low half goes first: 0x04034b50 is written as 50 4b 03
  // 04.
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct Packed {
  std::string bytes;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
};

// Raw deflate of the entry's content, fed in pieces so that large runs of
// zeros never sit in memory whole.
Packed deflateContent(const ZipEntry& e) {
  Packed p;
  z_stream z{};
  // Negative window bits ask zlib for raw deflate without its own header and trailer, which is the
  // form a ZIP entry holds.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // For zeros, one chunk of 1 MiB is fed again and again: 2.5 MiB takes two full rounds and a half
  // one.
  std::string chunk = e.zeros > 0 ? std::string(1 << 20, '\0') : e.data;
  std::uint64_t left = e.zeros > 0 ? e.zeros : e.data.size();
  char out[1 << 16];
  p.crc = crc32(0, nullptr, 0);
  do {
    const auto take = std::size_t(std::min<std::uint64_t>(left, chunk.size()));
    left -= take;
    p.crc = crc32(p.crc, reinterpret_cast<const Bytef*>(chunk.data()), uInt(take));
    p.size += std::uint32_t(take);
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = uInt(take);
    // Empty content has left at 0 in the first round, so it still gets Z_FINISH and a complete
    // deflate stream.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer may mean that more is pending, so deflate runs again until it leaves
    // room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      p.bytes.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  deflateEnd(&z);
  return p;
}

Packed storeContent(const ZipEntry& e) {
  Packed p;
  p.bytes = e.zeros > 0 ? std::string(e.zeros, '\0') : e.data;
  p.size = std::uint32_t(p.bytes.size());
  p.crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(p.bytes.data()),
                uInt(p.bytes.size()));
  return p;
}

}  // namespace

ZipEntry File(std::string name, std::string data) {
  return ZipEntry{std::move(name), std::move(data)};
}
ZipEntry Dir(std::string name) {
  ZipEntry e{std::move(name)};
  e.type = ZipEntry::Type::Dir;
  e.method = 0;
  return e;
}
ZipEntry Link(std::string name, std::string target) {
  ZipEntry e{std::move(name), std::move(target)};
  e.type = ZipEntry::Type::Symlink;
  e.method = 0;
  return e;
}
ZipEntry Zeros(std::string name, std::uint64_t n) {
  ZipEntry e{std::move(name)};
  e.zeros = n;
  return e;
}

std::string BuildZip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const ZipEntry& e : entries) {
    Packed p = e.method == 8 ? deflateContent(e) : storeContent(e);
    // XOR with a nonzero constant changes the CRC whatever it was.
    if (e.badCrc) p.crc ^= 0xDEADBEEF;
    std::uint32_t mode = 0100000 | (e.perm & 07777);
    std::uint32_t dosAttr = 0;
    if (e.type == ZipEntry::Type::Dir) mode = 040755, dosAttr = 0x10;
    if (e.type == ZipEntry::Type::Symlink) mode = 0120777;
    // Taken before the local header is appended, since the central record must point to that
    // header's first byte.
    const std::uint32_t offset = std::uint32_t(out.size());

    std::string common;     // the fields local and central headers share
    put16(common, 20);      // version needed
    put16(common, 0x0800);  // names are UTF-8
    put16(common, e.method);
    put16(common, 0);     // time
    put16(common, 0x21);  // date: 1980-01-01
    put32(common, p.crc);
    put32(common, std::uint32_t(p.bytes.size()));
    put32(common, p.size);
    put16(common, std::uint32_t(e.name.size()));
    put16(common, 0);  // extra length

    put32(out, 0x04034b50);
    out += common;
    out += e.name;
    out += p.bytes;

    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 20);  // made by Unix
    central += common;
    put16(central, 0);  // comment length
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // Unix readers take the mode from the upper 16 bits; the low bits hold the DOS attributes,
    // where 0x10 marks a folder.
    put32(central, (mode << 16) | dosAttr);
    put32(central, offset);
    central += e.name;
  }
  // Also taken before appending, because the closing record gives the place where the central
  // directory starts.
  const std::uint32_t cdOffset = std::uint32_t(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, std::uint32_t(entries.size()));
  put16(out, std::uint32_t(entries.size()));
  put32(out, std::uint32_t(central.size()));
  put32(out, cdOffset);
  put16(out, 0);
  return out;
}

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  WriteFile(path, BuildZip(entries));
}

}  // namespace zorvent::testing
