// Reading ZIP and gzip-compressed tar archives through libarchive: the one
// place that opens an archive and copies an entry's data out, bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct archive;

namespace zorvent::archive {

enum class Format {
  Zip,    // the seekable reader, which trusts the central directory
  TarGz,  // tar, gzip-compressed only
};

struct Closer {
  void operator()(::archive* a) const;
};
using Reader = std::unique_ptr<::archive, Closer>;

// The reader's last error text ("unknown archive error" when it has none).
std::string ErrorText(::archive* a);

// A reader for the format, opened on the file; the error carries the
// reader's own text, which callers put into their messages.
Result<Reader> Open(const std::string& path, Format format);

// What copying one entry's data did.
struct Copied {
  std::int64_t bytes = 0;
  std::optional<std::string> readError;  // the archive could not be read
  std::optional<Error> writeError;       // the destination could not be written
};

// Copies the current entry's data to fd (path names it in errors), reading at
// most bound + 1 bytes: bytes > bound means the entry is too large. first is
// data the caller already read from the entry, when it peeked.
Copied CopyEntry(::archive* a, int fd, const std::string& path, std::int64_t bound,
                 std::optional<std::string_view> first = std::nullopt);

// The entry names of a ZIP archive exactly as its central directory stores
// them, in directory order. libarchive turns backslashes into "/"; messages
// about an entry quote the stored name. Empty when the directory cannot be
// read (ZIP64 directories included).
std::vector<std::string> StoredZipNames(std::string_view zip);

}  // namespace zorvent::archive
