#include "apply/extract.h"

#include <fmt/format.h>

#include <optional>

#include "base/archive.h"
#include "base/path.h"
#include "base/text.h"
#include "ui/formats.h"

namespace zorvent::apply {
namespace {

std::string slashed(std::string_view name) {
  return text::ReplaceAll(name, "\\", "/");
}

Error writeError(const Error& e) {
  return Error::Wrap(Kind::Write, e);
}

// Bytes written and the failure, if any.
struct Written {
  std::int64_t bytes = 0;
  std::optional<Error> err;
};

// Unpacks the current entry to target, reading at most remaining + 1 bytes.
Written extractOne(archive::Reader& reader, const archive::Entry& entry, const std::string& target,
                   std::int64_t remaining, file::Ops& ops) {
  if (auto r = ops.MkdirAll(path::Dir(target), 0755); !r.ok()) return {0, writeError(r.error())};

  // The reader refuses an entry it cannot decode (an unknown compression
  // method, encryption) on the first read, before any data: that is an entry
  // that cannot be opened, and no file is made for it.
  std::optional<file::Handle> out;
  const archive::Copied c = reader.Copy(
      remaining, {.open = [&]() -> Result<void> {
                    out.emplace(ZV_TRY(ops.Open(target, {.access = file::Access::Write,
                                                         .create = file::Create::Truncate,
                                                         .perm = 0666,
                                                         .links = file::Links::NoFollow})));
                    return Ok();
                  },
                  .write = [&](std::string_view chunk) { return out->Write(chunk); }});
  if (c.refused) return {0, Error::Wrap(Kind::Verify, *c.refused)};
  if (!out) return {0, writeError(*c.writeError)};
  const Result<void> closed = out->Close();
  // A disk that refuses the data (full, over quota, failing) is a write
  // failure; only an archive that cannot be read is the archive's fault.
  if (c.writeError) return {c.bytes, writeError(*c.writeError)};
  if (c.readError) {
    return {c.bytes,
            ui::Fail(Kind::Verify, ui::Detail::UnpackFailed, {entry.stored, *c.readError})};
  }
  if (c.bytes > remaining) return {c.bytes, ui::Fail(Kind::Verify, ui::Detail::UnpackedTooLarge)};
  if (!closed.ok()) return {c.bytes, writeError(closed.error())};
  return {c.bytes, std::nullopt};
}

bool isRegularFile(const std::string& p, file::Ops& ops) {
  auto st = ops.Stat(p, file::Links::NoFollow);
  return st.ok() && st->type == file::Type::Regular;
}

}  // namespace

std::string EntryPlace(std::string_view stored) {
  const std::string name = slashed(stored);
  if (name.empty() || name[0] == '/' || name.find(':') != std::string::npos) return "";
  std::string place;
  for (std::string_view piece : text::Split(name, '/')) {
    if (piece == "..") return "";
    if (piece.empty() || piece == ".") continue;
    if (!place.empty()) place += '/';
    place.append(piece);
  }
  return place.empty() ? "." : place;
}

Result<std::string> Extract(const std::string& archivePath, const std::string& dest,
                            file::Ops& ops) {
  auto opened = archive::Reader::Open(archivePath, archive::Format::Zip);
  if (!opened.ok()) return ui::Fail(Kind::Verify, ui::Detail::ZipOpen, {opened.error().text()});
  archive::Reader reader = std::move(*opened);
  // The seekable reader only knows an archive once it has found the central
  // directory, which it does on the first header.
  auto next = reader.Next();
  if ((!next.ok() && reader.LastFatal()) || (next.ok() && !*next && !reader.Recognised())) {
    return ui::Fail(Kind::Verify, ui::Detail::ZipOpen, {reader.LastError()});
  }
  if (auto r = ops.MkdirAll(dest, 0755); !r.ok()) return writeError(r.error());

  std::int64_t total = 0;
  for (; !next.ok() || *next; next = reader.Next()) {
    if (!next.ok()) return ui::Fail(Kind::Verify, ui::Detail::ZipRead, {next.error().text()});
    const archive::Entry& entry = **next;
    const std::string place = EntryPlace(entry.name);
    if (place.empty()) {
      return ui::Fail(Kind::Verify, ui::Detail::ZipUnsafe, {entry.stored});
    }
    if (entry.type == archive::Type::Link) {
      return ui::Fail(Kind::Verify, ui::Detail::ZipLink, {entry.stored});
    }
    const std::string target = path::Join({dest, place});
    auto rel = path::Rel(dest, target);
    if (!rel || *rel == ".." || rel->rfind("../", 0) == 0) {
      return ui::Fail(Kind::Verify, ui::Detail::ZipOutside, {entry.stored});
    }
    if (entry.type == archive::Type::Directory) {
      if (auto r = ops.MkdirAll(target, 0755); !r.ok()) return writeError(r.error());
      continue;
    }
    Written w = extractOne(reader, entry, target, kUnpackLimit - total, ops);
    total += w.bytes;
    if (w.err) return *w.err;
  }

  for (const char* top : kTopFolders) {
    if (isRegularFile(path::Join({dest, top, "manifest.json"}), ops)) {
      return path::Join({dest, top});
    }
  }
  return ui::Fail(Kind::Verify, ui::Detail::ZipNoManifest);
}

}  // namespace zorvent::apply
