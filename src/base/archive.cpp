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

}  // namespace zorvent::archive
