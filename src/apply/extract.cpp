#include "apply/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale.h>
#include <cerrno>
#include <clocale>
#include <memory>

#include "base/archive.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"

namespace zorvent::apply {
namespace {

constexpr const char* kTopFolders[] = {"zorvent-extension", "calderin-extension"};

std::string slashed(std::string_view name) {
  return text::ReplaceAll(name, "\\", "/");
}

Error writeError(const Error& e) {
  return Error::Wrap(Kind::Write, e.text());
}

// An entry's name as the archive stores it, for messages: libarchive reports
// backslashes as "/", and a person must recognise the name they packed.
std::string stored(const std::string& archivePath, const std::string& name) {
  auto bytes = file::Read(archivePath);
  if (!bytes.ok()) return name;
  for (const std::string& raw : archive::StoredZipNames(*bytes)) {
    if (slashed(raw) == name) return raw;
  }
  return name;
}

// Bytes written and the failure, if any.
struct Written {
  std::int64_t bytes = 0;
  std::optional<Error> err;
};

// Unpacks the current entry to target, reading at most remaining + 1 bytes.
Written extractOne(::archive* a, const std::string& archivePath, const std::string& name,
                   const std::string& target, std::int64_t remaining) {
  if (auto r = file::MkdirAll(path::Dir(target), 0755); !r.ok()) return {0, writeError(r.error())};

  // The reader refuses an entry it cannot decode (an unknown compression
  // method, encryption) on the first read, before any data: that is an entry
  // that cannot be opened, and no file is made for it.
  char buf[65536];
  la_ssize_t first = archive_read_data(a, buf, sizeof buf);
  if (first == ARCHIVE_FAILED || first == ARCHIVE_FATAL) {
    return {0, Error::Wrap(Kind::Verify, archive::ErrorText(a))};
  }
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return {0, writeError(Error::Os("open", target, LastErrno()))};

  archive::Copied c;
  if (first < 0) {
    c.readError = archive::ErrorText(a);
  } else {
    c = archive::CopyEntry(a, fd, target, remaining, std::string_view(buf, std::size_t(first)));
  }
  const std::int64_t copied = c.bytes;
  std::optional<std::string> copyErr = c.readError;
  if (c.writeError) copyErr = c.writeError->text();
  const int closed = ::close(fd);
  const std::error_code closeErr = closed != 0 ? LastErrno() : std::error_code();
  if (copyErr) {
    return {copied, Error::Wrap(Kind::Verify,
                                fmt::format("풀기 실패 {}: {}",
                                            text::Quote(stored(archivePath, name)), *copyErr))};
  }
  if (copied > remaining) return {copied, Error::Wrap(Kind::Verify, "풀린 크기가 너무 큼")};
  if (closed != 0) return {copied, writeError(Error::Os("close", target, closeErr))};
  return {copied, std::nullopt};
}

// Switches this thread's character set for one scope.
class ThreadLocale {
 public:
  explicit ThreadLocale(const char* name) : loc_(::newlocale(LC_CTYPE_MASK, name, nullptr)) {
    if (loc_ != nullptr) old_ = ::uselocale(loc_);
  }
  ~ThreadLocale() {
    if (loc_ == nullptr) return;
    ::uselocale(old_);
    ::freelocale(loc_);
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t loc_;
  locale_t old_ = nullptr;
};

bool isRegularFile(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool badName(std::string_view raw) {
  const std::string name = slashed(raw);
  if (name.empty() || name[0] == '/' || name.find(':') != std::string::npos) return true;
  for (std::string_view piece : text::Split(name, '/')) {
    if (piece == "..") return true;
  }
  return false;
}

Result<std::string> Extract(const std::string& archivePath, const std::string& dest) {
  // Entry names flagged as UTF-8 are converted to the thread's character set;
  // in a UTF-8 locale that keeps them as stored.
  ThreadLocale utf8("C.UTF-8");
  auto opened = archive::Open(archivePath, archive::Format::Zip);
  if (!opened.ok()) return Error::Wrap(Kind::Verify, "zip 을 열지 못함: " + opened.error().text());
  archive::Reader a = std::move(*opened);
  // The seekable reader only knows an archive once it has found the central
  // directory, which it does on the first header.
  archive_entry* entry = nullptr;
  int rc = archive_read_next_header(a.get(), &entry);
  if (rc == ARCHIVE_FATAL || (rc == ARCHIVE_EOF && archive_format(a.get()) == 0)) {
    return Error::Wrap(Kind::Verify, "zip 을 열지 못함: " + archive::ErrorText(a.get()));
  }
  if (auto r = file::MkdirAll(dest, 0755); !r.ok()) return writeError(r.error());

  std::int64_t total = 0;
  for (; rc != ARCHIVE_EOF; rc = archive_read_next_header(a.get(), &entry)) {
    if (rc == ARCHIVE_FATAL || rc == ARCHIVE_FAILED || rc == ARCHIVE_RETRY) {
      return Error::Wrap(Kind::Verify, "zip 을 읽지 못함: " + archive::ErrorText(a.get()));
    }
    const char* raw = archive_entry_pathname(entry);
    // The reader reports backslashes as "/", which the checks below treat alike.
    const std::string name = raw != nullptr ? raw : "";
    if (badName(name)) {
      return Error::Wrap(Kind::Verify,
                         "zip 안 경로가 위험함 " + text::Quote(stored(archivePath, name)));
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      return Error::Wrap(Kind::Verify,
                         "zip 안 심볼릭 링크 " + text::Quote(stored(archivePath, name)));
    }
    const std::string target = path::Join({dest, slashed(name)});
    auto rel = path::Rel(dest, target);
    if (!rel || *rel == ".." || rel->rfind("../", 0) == 0) {
      return Error::Wrap(Kind::Verify,
                         "zip 안 경로가 폴더 밖 " + text::Quote(stored(archivePath, name)));
    }
    if (type == AE_IFDIR) {
      if (auto r = file::MkdirAll(target, 0755); !r.ok()) return writeError(r.error());
      continue;
    }
    Written w = extractOne(a.get(), archivePath, name, target, kUnpackLimit - total);
    total += w.bytes;
    if (w.err) return *w.err;
  }

  for (const char* top : kTopFolders) {
    if (isRegularFile(path::Join({dest, top, "manifest.json"}))) return path::Join({dest, top});
  }
  return Error::Wrap(Kind::Verify, "zip 안에 zorvent-extension/manifest.json 이 없음");
}

}  // namespace zorvent::apply
