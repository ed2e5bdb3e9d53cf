#include "base/archive.h"

#include <archive.h>

#include <algorithm>

#include "base/file.h"

namespace zorvent::archive {

void Closer::operator()(::archive* a) const {
  archive_read_free(a);
}

std::string ErrorText(::archive* a) {
  const char* m = archive_error_string(a);
  return m != nullptr ? m : "unknown archive error";
}

Result<Reader> Open(const std::string& path, Format format) {
  Reader a(archive_read_new());
  if (!a) return Error::Text("out of memory");
  if (format == Format::Zip) {
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK) {
    return Error::Text(ErrorText(a.get()));
  }
  return a;
}

Copied CopyEntry(::archive* a, int fd, const std::string& path, std::int64_t bound,
                 std::optional<std::string_view> first) {
  Copied c;
  char buf[65536];
  std::string_view chunk;
  bool have = false;
  if (first) {
    chunk = *first;
    have = true;
  }
  while (c.bytes <= bound) {
    if (!have) {
      la_ssize_t n = archive_read_data(a, buf, sizeof buf);
      if (n < 0) {
        c.readError = ErrorText(a);
        return c;
      }
      chunk = std::string_view(buf, std::size_t(n));
    }
    have = false;
    if (chunk.empty()) break;
    const auto take =
        std::size_t(std::min<std::int64_t>(std::int64_t(chunk.size()), bound + 1 - c.bytes));
    if (auto w = file::WriteAll(fd, chunk.substr(0, take), path); !w.ok()) {
      c.writeError = w.error();
      return c;
    }
    c.bytes += std::int64_t(take);
  }
  return c;
}

namespace {

std::uint32_t le(std::string_view s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

std::vector<std::string> StoredZipNames(std::string_view zip) {
  constexpr std::size_t kEndSize = 22, kHeaderSize = 46;
  if (zip.size() < kEndSize) return {};
  // The end record is the last one; a comment of up to 65535 bytes may follow it.
  const std::size_t lowest = zip.size() > kEndSize + 65535 ? zip.size() - kEndSize - 65535 : 0;
  std::size_t end = std::string_view::npos;
  for (std::size_t at = zip.size() - kEndSize + 1; at-- > lowest;) {
    if (le(zip, at, 4) == 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return {};
  const std::uint32_t count = le(zip, end + 10, 2), offset = le(zip, end + 16, 4);
  std::vector<std::string> names;
  std::size_t at = offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + kHeaderSize > zip.size() || le(zip, at, 4) != 0x02014b50) return {};
    const std::size_t nameLen = le(zip, at + 28, 2), extraLen = le(zip, at + 30, 2),
                      commentLen = le(zip, at + 32, 2);
    if (at + kHeaderSize + nameLen > zip.size()) return {};
    names.emplace_back(zip.substr(at + kHeaderSize, nameLen));
    at += kHeaderSize + nameLen + extraLen + commentLen;
  }
  return names;
}

}  // namespace zorvent::archive
