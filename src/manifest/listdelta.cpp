/*
 * Writes, reads and applies the edits that turn one file list into another. DecodeListDelta checks
 * the form only; whether the edits fit is found out when ApplyListDelta runs them over the base in
 * one pass, copying the untouched runs and putting each edit's files between them. The result is
 * encoded again and must have the digest the delta names, so EncodeFileList has to give the very
 * bytes that digest was taken from.
 */
#include "manifest/listdelta.h"

#include <fmt/format.h>

#include <utility>

#include "base/digest.h"
#include "base/json.h"
#include "ui/formats.h"

namespace zorvent::manifest {
namespace {

Error unreadable(std::string_view why) {
  return ui::Fail(Kind::Verify, ui::Detail::DeltaUnreadable, {std::string(why)});
}

}  // namespace

std::string TextDigest(std::string_view text) {
  return digest::Sha256Hex(text);
}

std::string EncodeListDelta(const ListDelta& delta) {
  std::string out = fmt::format("{{\"schema\":{},\"base\":\"{}\",\"text\":\"{}\",\"edits\":[\n",
                                delta.Schema, delta.Base, delta.Text);
  for (std::size_t i = 0; i < delta.Edits.size(); ++i) {
    const ListEdit& e = delta.Edits[i];
    out += fmt::format("{{\"at\":{},\"drop\":{},\"files\":[", e.At, e.Drop);
    for (std::size_t j = 0; j < e.Files.size(); ++j) {
      out += j == 0 ? "\n" : ",\n";
      out += EncodeEntry(e.Files[j]);
    }
    out += i + 1 < delta.Edits.size() ? "]},\n" : "]}\n";
  }
  out += "]}\n";
  return out;
}

Result<ListDelta> DecodeListDelta(std::string_view text) {
  auto v = json::Parse(text, json::Trailing::Reject);
  if (!v.ok()) return unreadable(v.error().text());
  if (v->type != json::Value::Type::Object) return unreadable("not an object");
  ListDelta d;
  // Overrides the default of 1, so that a text without a schema is refused below instead of
  // passing as schema 1.
  d.Schema = 0;
  std::vector<json::Value> edits;
  json::Fields top;
  top.int64("schema", d.Schema)
      .text("base", d.Base)
      .text("text", d.Text)
      .custom("edits", [&edits](const json::Value& f) -> Result<void> {
        if (f.type != json::Value::Type::Array) return Error::Text("edits is not a list");
        // Only collected here and decoded after the schema check, so the order of the members in
        // the text does not matter.
        edits = f.items;
        return Ok();
      });
  if (auto r = top.decode(*v); !r.ok()) return unreadable(r.error().text());
  if (d.Schema != 1) return unreadable(fmt::format("schema {}", d.Schema));
  for (const json::Value& item : edits) {
    if (item.type != json::Value::Type::Object) return unreadable("an edit is not an object");
    // A missing at or drop stays at -1, which ApplyListDelta refuses; 0 would be a valid value and
    // hide the gap.
    ListEdit e{.At = -1, .Drop = -1};
    std::vector<json::Value> files;
    json::Fields f;
    f.int64("at", e.At).int64("drop", e.Drop).custom("files", [&files](const json::Value& l) {
      if (l.type != json::Value::Type::Array)
        return Result<void>(Error::Text("files is not a list"));
      files = l.items;
      return Result<void>(Ok());
    });
    if (auto r = f.decode(item); !r.ok()) return unreadable(r.error().text());
    for (const json::Value& entry : files) e.Files.push_back(ZV_TRY(DecodeEntry(entry)));
    d.Edits.push_back(std::move(e));
  }
  return d;
}

Result<std::string> ApplyListDelta(const ListDelta& delta, const FileList& base,
                                   std::string_view baseDigest, FileList* applied) {
  if (delta.Base != baseDigest) return unreadable("made for another list");
  const auto size = std::int64_t(base.Entries.size());
  FileList out{.Schema = base.Schema};
  std::int64_t kept = 0;  // the earlier entries up to here are placed
  for (const ListEdit& e : delta.Edits) {
    // kept never falls, so an edit that is out of order or overlaps the one before has At below
    // it. Drop is held against size - At, not added to At, so a huge Drop cannot overflow. Over 10
    // entries, an edit at 2 dropping 3 copies entries 0 and 1, adds its files and sets kept to 5;
    // the next edit must start at 5 or later.
    if (e.At < kept || e.Drop < 0 || e.At > size || e.Drop > size - e.At) {
      return unreadable(fmt::format("an edit at {} of {} entries", e.At, size));
    }
    out.Entries.insert(out.Entries.end(), base.Entries.begin() + kept, base.Entries.begin() + e.At);
    out.Entries.insert(out.Entries.end(), e.Files.begin(), e.Files.end());
    kept = e.At + e.Drop;
  }
  // Places the entries after the last edit; with no edits at all this copies the whole base.
  out.Entries.insert(out.Entries.end(), base.Entries.begin() + kept, base.Entries.end());
  std::string text = EncodeFileList(out);
  if (std::int64_t(text.size()) > kMaxFileListText || TextDigest(text) != delta.Text) {
    return unreadable("the list it gives is not the one it names");
  }
  // Written only on success, so a refused delta leaves the caller's list as it was. The move comes
  // after encoding, which still needs the entries.
  if (applied != nullptr) *applied = std::move(out);
  return text;
}

std::string DeltaURL(std::string_view listURL, std::string_view sha256) {
  return ObjectURL(listURL, "delta-" + std::string(sha256));
}

}  // namespace zorvent::manifest
