/*
 * Rebuilds a release archive under another version number. Reversioned reads the whole source ZIP
 * into memory, edits the manifest's text there and then writes the entries to the destination in
 * their old order. Since reading and editing come before the destination is opened, a source that
 * is refused leaves nothing written. NextVersion works on its own and computes a version string
 * that can be passed in.
 */
#include "release/revert.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <regex>
#include <vector>

#include "apply/extract.h"
#include "apply/files.h"
#include "apply/version.h"
#include "base/archive.h"
#include "base/text.h"
#include "consts/consts.h"
#include "ui/formats.h"
#include "ui/toolkit.h"

namespace zorvent::release {
namespace {

// Compared with what EntryPlace makes of an entry's name, not with the stored name, which is the
// one written back.
constexpr std::string_view kManifest = "zorvent-extension/manifest.json";

// A directory keeps data empty; a file's data is its full unpacked content.
struct Item {
  archive::Entry entry;
  std::string data;
};

// Every entry with its data, in the archive's order.
Result<std::vector<Item>> readAll(const std::string& src) {
  // An archive that does not open, or an entry that does not read, fails as a verification error,
  // so no partial list is returned.
  auto opened = archive::Reader::Open(src, archive::Format::Zip);
  if (!opened.ok()) return ui::Fail(Kind::Verify, ui::Detail::ZipOpen, {opened.error().text()});
  archive::Reader reader = std::move(*opened);
  std::vector<Item> items;
  std::int64_t total = 0;
  for (;;) {
    auto next = reader.Next();
    if (!next.ok()) return ui::Fail(Kind::Verify, ui::Detail::ZipRead, {next.error().text()});
    if (!*next) break;
    Item item{**next, {}};
    // Links are refused, as is anything else that is neither a file nor a directory, so writeZip
    // has just two kinds to write.
    if (item.entry.type == archive::Type::Link) {
      return ui::Fail(Kind::Verify, ui::Detail::ZipLink, {item.entry.stored});
    }
    if (item.entry.type == archive::Type::File) {
      // The limit covers the whole archive, not one entry: with a limit of 100 and 70 already
      // unpacked, the next file may take 30.
      const archive::Copied c = reader.Copy(
          apply::kUnpackLimit - total, {.open = [] { return Ok(); },
                                        .write = [&item](std::string_view piece) -> Result<void> {
                                          item.data.append(piece);
                                          return Ok();
                                        }});
      if (c.refused) return Error::Wrap(Kind::Verify, *c.refused);
      if (c.readError) {
        return ui::Fail(Kind::Verify, ui::Detail::UnpackFailed, {item.entry.stored, *c.readError});
      }
      // This has to run before the bytes are added to total, so that the allowance computed for
      // the next entry cannot go below zero.
      if (c.bytes > apply::kUnpackLimit - total) {
        return ui::Fail(Kind::Verify, ui::Detail::UnpackedTooLarge);
      }
      total += c.bytes;
    } else if (item.entry.type != archive::Type::Directory) {
      return ui::Fail(Kind::Verify, ui::Detail::ZipNotFile, {item.entry.stored});
    }
    items.push_back(std::move(item));
  }
  return items;
}

// manifest.json with its top-level "version" member's value replaced, the
// rest byte for byte.
Result<std::string> withVersion(const std::string& manifest, const std::string& was,
                                const std::string& version) {
  // The opening quote before version keeps "manifest_version" from matching. Group 1 is the value
  // without its quotes, and a value with a backslash does not match.
  static const std::regex member(R"re("version"\s*:\s*"([^"\\]*)")re");
  std::smatch m;
  // The search takes the first match in the text, which may be a nested member; comparing it with
  // the parsed version catches one that differs.
  if (!std::regex_search(manifest, m, member) || m[1].str() != was) {
    return ui::Fail(Kind::Verify, ui::Detail::NoVersion);
  }
  std::string out = manifest;
  out.replace(std::size_t(m.position(1)), std::size_t(m.length(1)), version);
  // Parsing the edited text again proves that the member VersionOf reads was the one changed. A
  // nested "version" with the same old value, standing earlier, would be edited instead and fail
  // here.
  const apply::Installed got = apply::VersionOf(out, consts::IdentityFragment());
  if (got.version != version) return ui::Fail(Kind::Verify, ui::Detail::NoVersion);
  return out;
}

// The word struct picks libarchive's type; a bare archive here would name the toolkit's own
// namespace.
struct WriteDone {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

Result<void> writeZip(const std::string& dest, const std::vector<Item>& items) {
  std::unique_ptr<struct archive, WriteDone> a(archive_write_new());
  // The message is built while the handle still lives, because libarchive owns the error string.
  auto failed = [&](std::string_view what) {
    return Error::Text(std::string(what) + " " + dest + ": " + archive_error_string(a.get()));
  };
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_open_filename(a.get(), dest.c_str()) != ARCHIVE_OK) {
    return failed("create");
  }
  for (const Item& item : items) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                               archive_entry_free);
    archive_entry_set_pathname_utf8(e.get(), item.entry.stored.c_str());
    const bool dir = item.entry.type == archive::Type::Directory;
    archive_entry_set_filetype(e.get(), dir ? AE_IFDIR : AE_IFREG);
    // An entry stored without permission bits gets 0755 as a directory or 0644 as a file.
    archive_entry_set_perm(e.get(), (item.entry.mode & 07777) != 0 ? item.entry.mode & 07777
                                    : dir                          ? 0755
                                                                   : 0644);
    archive_entry_set_size(e.get(), dir ? 0 : la_int64_t(item.data.size()));
    // A fixed time keeps the moment of the run out of the entries.
    archive_entry_set_mtime(e.get(), 0, 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return failed("write");
    if (!dir && !item.data.empty() &&
        archive_write_data(a.get(), item.data.data(), item.data.size()) !=
            la_ssize_t(item.data.size())) {
      return failed("write");
    }
  }
  // Closing writes the ZIP's central directory, so its failure must be reported; the deleter would
  // discard that result.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return failed("close");
  return Ok();
}

}  // namespace

Result<std::string> NextVersion(const std::string& v) {
  const auto dot = v.rfind('.');
  // Without a dot the whole string is the last number: "7" gives "8". A trailing dot leaves last
  // empty, which is refused below.
  const std::string last = v.substr(dot == std::string::npos ? 0 : dot + 1);
  const auto n = text::ParseInt(last);
  if (last.empty() || !n || *n < 0 || last.find_first_not_of("0123456789") != std::string::npos) {
    return Error::Text(ui::Tool("noNextVersion", {v}));
  }
  return v.substr(0, v.size() - last.size()) + std::to_string(*n + 1);
}

Result<std::string> Reversioned(const std::string& src, const std::string& dest,
                                const std::string& version) {
  std::vector<Item> items = ZV_TRY(readAll(src));
  std::string was;
  bool found = false;
  for (Item& item : items) {
    if (item.entry.type != archive::Type::File || apply::EntryPlace(item.entry.name) != kManifest) {
      continue;
    }
    // The identity check comes before the edit, so a manifest without the expected key is never
    // given a new version.
    const apply::Installed old = apply::VersionOf(item.data, consts::IdentityFragment());
    if (!old.zorvent) return ui::Fail(Kind::Verify, ui::Detail::NoKey);
    was = old.version;
    item.data = ZV_TRY(withVersion(item.data, was, version));
    found = true;
  }
  if (!found) return ui::Fail(Kind::Verify, ui::Detail::ZipNoManifest);
  ZV_TRY(writeZip(dest, items));
  return was;
}

}  // namespace zorvent::release
