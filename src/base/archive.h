// Reading ZIP and gzip-compressed tar archives: the one place that opens an
// archive, walks its entries and copies an entry's data out, bounded. No
// type of the library underneath shows here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zorvent::archive {

enum class Format {
  Zip,    // the seekable reader, which trusts the central directory
  TarGz,  // tar, gzip-compressed only
};

enum class Type { File, Directory, Link, Other };

// One entry, as the reader meets it.
struct Entry {
  // The name exactly as the archive stores it, for messages: a person must
  // recognise the name they packed (backslashes and all).
  std::string stored;
  // The name with "/" between its parts. ZIP names are taken as the archive
  // stores them (UTF-8 when flagged so), whatever the process's locale.
  std::string name;
  Type type = Type::Other;
  std::int64_t size = 0;
  unsigned mode = 0;      // permission bits as stored
  bool hardlink = false;  // a tar entry that names another entry's data
};

// What copying one entry's data did.
struct Copied {
  std::int64_t bytes = 0;
  // The entry could not be decoded at all (an unknown compression method,
  // encryption): nothing was opened for it.
  std::optional<std::string> refused;
  std::optional<std::string> readError;  // the archive could not be read
  std::optional<Error> writeError;       // the destination could not be written
};

// Where an entry's data goes: open is called once, after the reader has
// decoded the entry's first bytes; write takes the data in pieces.
struct Sink {
  std::function<Result<void>()> open;
  std::function<Result<void>(std::string_view)> write;
};

class Reader {
 public:
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;

  // A reader for the format, opened on the file; the error carries the
  // reader's own text, which callers put into their messages.
  static Result<Reader> Open(const std::string& path, Format format);

  // The next entry, or nothing at the end. The error carries the reader's text.
  Result<std::optional<Entry>> Next();

  // Whether the last error of Next leaves nothing more to read.
  bool LastFatal() const;
  // The reader's last error text ("unknown archive error" when it has none).
  std::string LastError() const;

  // Whether the archive turned out to be of a known format (known once Next
  // has been called).
  bool Recognised() const;
  // Whether the data was gzip-compressed.
  bool Gzipped() const;

  // Copies the current entry's data to the sink, reading at most bound + 1
  // bytes: bytes > bound means the entry is too large.
  Copied Copy(std::int64_t bound, const Sink& sink);

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvent::archive
