#include "base/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <map>

#include "base/platform/fs.h"
#include "base/text.h"
#if defined(_WIN32)
#include "base/platform/win32.h"
#endif

namespace zorvent::archive {
namespace {

std::uint32_t le(std::string_view s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::uint32_t crc32(std::string_view data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool validUTF8(std::string_view s) {
  while (!s.empty()) {
    const text::Rune r = text::DecodeRune(s);
    if (r.value == text::kRuneError && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

constexpr std::size_t kEndSize = 22, kHeaderSize = 46, kLocalSize = 30;

// The central directory: where it starts and how many entries it holds.
struct Directory {
  std::uint32_t count = 0;
  std::uint32_t offset = 0;
};

std::optional<Directory> findDirectory(std::string_view tail) {
  if (tail.size() < kEndSize) return std::nullopt;
  // The end record is the last one; a comment of up to 65535 bytes may follow it.
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (le(tail, at, 4) == 0x06054b50) return Directory{le(tail, at + 10, 2), le(tail, at + 16, 4)};
  }
  return std::nullopt;
}

// One entry of the central directory.
struct Central {
  std::string name;
  std::uint32_t local = 0;  // where its local header starts
};

std::optional<std::vector<Central>> parseDirectory(std::string_view zip, Directory d) {
  std::vector<Central> out;
  std::size_t at = d.offset;
  for (std::uint32_t i = 0; i < d.count; ++i) {
    if (at + kHeaderSize > zip.size() || le(zip, at, 4) != 0x02014b50) return std::nullopt;
    const std::size_t nameLen = le(zip, at + 28, 2), extraLen = le(zip, at + 30, 2),
                      commentLen = le(zip, at + 32, 2);
    if (at + kHeaderSize + nameLen > zip.size()) return std::nullopt;
    out.push_back({std::string(zip.substr(at + kHeaderSize, nameLen)), le(zip, at + 42, 4)});
    at += kHeaderSize + nameLen + extraLen + commentLen;
  }
  return out;
}

// The name a local header gives its entry: its own bytes, or the UTF-8 path
// of an Info-ZIP Unicode Path field made for exactly those bytes. A name
// flagged as UTF-8 that is not is no name at all (and is refused later).
std::string localName(std::string_view header) {
  const std::uint32_t flags = le(header, 6, 2);
  const std::size_t nameLen = le(header, 26, 2), extraLen = le(header, 28, 2);
  std::string name(header.substr(kLocalSize, nameLen));
  std::string_view extra = header.substr(kLocalSize + nameLen, extraLen);
  while (extra.size() >= 4) {
    const std::uint32_t tag = le(extra, 0, 2), size = le(extra, 2, 2);
    if (4 + size > extra.size()) break;
    std::string_view field = extra.substr(4, size);
    if (tag == 0x7075 && field.size() >= 5 && field[0] == 1 && le(field, 1, 4) == crc32(name) &&
        validUTF8(field.substr(5))) {
      return std::string(field.substr(5));
    }
    extra.remove_prefix(4 + size);
  }
  if ((flags & 0x800) != 0 && !validUTF8(name)) return "";
  return name;
}

// The names of a ZIP archive's entries in the order the seekable reader
// returns them: one per distinct local header, lowest offset first, named by
// that header, quoted by the first directory entry that points at it.
struct Named {
  std::string stored;
  std::string name;
};

std::optional<std::vector<Named>> zipNames(const std::string& path) {
  auto h = file::Handle::Open(path, {});
  if (!h.ok()) return std::nullopt;
  auto info = h->Stat();
  if (!info.ok()) return std::nullopt;
  auto readAt = [&](std::int64_t at, std::size_t n) -> std::optional<std::string> {
    if (at < 0 || at > info->size) return std::nullopt;
    n = std::size_t(std::min<std::int64_t>(std::int64_t(n), info->size - at));
    std::string buf(n, '\0');
    for (std::size_t got = 0; got < n;) {
      auto r = h->ReadAt(buf.data() + got, n - got, at + std::int64_t(got));
      if (!r.ok() || *r == 0) return std::nullopt;
      got += *r;
    }
    return buf;
  };
  const std::int64_t tailAt =
      std::max<std::int64_t>(0, info->size - std::int64_t(kEndSize + 65535));
  auto tail = readAt(tailAt, std::size_t(info->size - tailAt));
  if (!tail) return std::nullopt;
  auto dir = findDirectory(*tail);
  if (!dir || dir->offset >= info->size) return std::nullopt;
  auto central = readAt(dir->offset, std::size_t(info->size - dir->offset));
  if (!central) return std::nullopt;
  auto entries = parseDirectory(*central, {dir->count, 0});
  if (!entries) return std::nullopt;
  std::map<std::uint32_t, std::string> byOffset;  // the first entry at an offset wins
  for (const Central& c : *entries) byOffset.emplace(c.local, c.name);
  std::vector<Named> out;
  for (const auto& [offset, stored] : byOffset) {
    auto head = readAt(offset, kLocalSize);
    if (!head || head->size() < kLocalSize || le(*head, 0, 4) != 0x04034b50) return std::nullopt;
    auto whole = readAt(offset, kLocalSize + le(*head, 26, 2) + le(*head, 28, 2));
    if (!whole || whole->size() < kLocalSize + le(*head, 26, 2) + le(*head, 28, 2)) {
      return std::nullopt;
    }
    out.push_back({stored, localName(*whole)});
  }
  return out;
}

std::string slashed(std::string_view name) {
  return text::ReplaceAll(name, "\\", "/");
}

std::string errorText(::archive* a) {
  const char* m = archive_error_string(a);
  return m != nullptr ? m : "unknown archive error";
}

Type typeOf(::archive_entry* e) {
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      return Type::File;
    case AE_IFDIR:
      return Type::Directory;
    case AE_IFLNK:
      return Type::Link;
    default:
      return Type::Other;
  }
}

}  // namespace

struct Reader::Impl {
  ::archive* a = nullptr;
  Format format = Format::Zip;
  std::optional<std::vector<Named>> names;
  std::size_t next = 0;
  bool fatal = false;
  ~Impl() {
    if (a != nullptr) archive_read_free(a);
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

Result<Reader> Reader::Open(const std::string& path, Format format) {
  auto impl = std::make_unique<Impl>();
  impl->format = format;
  impl->a = archive_read_new();
  if (impl->a == nullptr) return Error::Text("out of memory");
  if (format == Format::Zip) {
    archive_read_support_format_zip_seekable(impl->a);
  } else {
    archive_read_support_filter_gzip(impl->a);
    archive_read_support_format_tar(impl->a);
  }
#if defined(_WIN32)
  // Windows' narrow file names are in the ANSI code page, not UTF-8.
  const int opened = archive_read_open_filename_w(impl->a, win32::Wide(path).c_str(), 65536);
#else
  const int opened = archive_read_open_filename(impl->a, path.c_str(), 65536);
#endif
  if (opened != ARCHIVE_OK) {
    return Error::Text(errorText(impl->a));
  }
  if (format == Format::Zip) impl->names = zipNames(path);
  return Reader(std::move(impl));
}

Result<std::optional<Entry>> Reader::Next() {
  archive_entry* e = nullptr;
  const int rc = archive_read_next_header(impl_->a, &e);
  if (rc == ARCHIVE_EOF) return std::optional<Entry>();
  // A warning (a name the locale cannot show among them) still gives the
  // entry; the name comes from the archive itself below.
  impl_->fatal = rc == ARCHIVE_FATAL;
  if (rc < ARCHIVE_WARN) return Error::Text(errorText(impl_->a));
  Entry out;
#if defined(_WIN32)
  // The narrow name is in the ANSI code page, and missing where it cannot
  // show the name; the UTF-8 one is always there.
  const char* reported = archive_entry_pathname_utf8(e);
#else
  const char* reported = archive_entry_pathname(e);
#endif
  if (impl_->names && impl_->next < impl_->names->size()) {
    const Named& n = (*impl_->names)[impl_->next++];
    out.stored = n.stored;
    out.name = slashed(n.name);
    if (reported != nullptr && slashed(reported) != out.name) {
      return Error::Text("entry " + text::Quote(reported) + " is not where its name says");
    }
  } else {
    out.name = reported != nullptr ? reported : "";
    out.stored = out.name;
  }
  out.type = typeOf(e);
  out.size = archive_entry_size(e);
  out.mode = unsigned(archive_entry_perm(e));
  out.hardlink = archive_entry_hardlink(e) != nullptr;
  return std::optional<Entry>(std::move(out));
}

bool Reader::LastFatal() const {
  return impl_->fatal;
}

std::string Reader::LastError() const {
  return errorText(impl_->a);
}

bool Reader::Recognised() const {
  return archive_format(impl_->a) != 0;
}

bool Reader::Gzipped() const {
  return archive_filter_code(impl_->a, 0) == ARCHIVE_FILTER_GZIP;
}

Copied Reader::Copy(std::int64_t bound, const Sink& sink) {
  Copied c;
  char buf[65536];
  la_ssize_t n = archive_read_data(impl_->a, buf, sizeof buf);
  if (n == ARCHIVE_FAILED || n == ARCHIVE_FATAL) {
    c.refused = errorText(impl_->a);
    return c;
  }
  if (auto o = sink.open(); !o.ok()) {
    c.writeError = o.error();
    return c;
  }
  while (c.bytes <= bound) {
    if (n < 0) {
      c.readError = errorText(impl_->a);
      return c;
    }
    if (n == 0) break;
    const auto take = std::size_t(std::min<std::int64_t>(n, bound + 1 - c.bytes));
    if (auto w = sink.write(std::string_view(buf, take)); !w.ok()) {
      c.writeError = w.error();
      return c;
    }
    c.bytes += std::int64_t(take);
    if (c.bytes > bound) break;
    n = archive_read_data(impl_->a, buf, sizeof buf);
  }
  return c;
}

}  // namespace zorvent::archive
