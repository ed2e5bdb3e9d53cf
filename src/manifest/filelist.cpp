#include "manifest/filelist.h"

#include <fmt/format.h>

#include "base/json.h"
#include "ui/formats.h"

namespace zorvent::manifest {
namespace {

Error unreadable(std::string_view why) {
  return ui::Fail(Kind::Verify, ui::Detail::ListUnreadable, {std::string(why)});
}

const char* typeName(ListEntry::Type t) {
  return t == ListEntry::Type::Dir ? "dir" : "file";
}

}  // namespace

std::string EncodeEntry(const ListEntry& e) {
  const std::string type = e.Kind == ListEntry::Type::Other ? e.TypeName : typeName(e.Kind);
  std::string out =
      fmt::format("{{\"path\":{},\"type\":{}", json::QuoteString(e.Path), json::QuoteString(type));
  if (e.Kind == ListEntry::Type::File) {
    out += fmt::format(
        ",\"size\":{},\"sha256\":{},\"exec\":{},\"object\":{},\"stored\":{},\"zlib\":{}", e.Size,
        json::QuoteString(e.Sha256), e.Exec ? "true" : "false", json::QuoteString(e.Object),
        e.Stored, e.Zlib ? "true" : "false");
    if (!e.Patches.empty()) {
      out += ",\"patches\":[";
      for (std::size_t i = 0; i < e.Patches.size(); ++i) {
        const ListPatch& p = e.Patches[i];
        out += fmt::format("{}{{\"from\":{},\"sha256\":{},\"stored\":{}}}", i > 0 ? "," : "",
                           json::QuoteString(p.From), json::QuoteString(p.Sha256), p.Stored);
      }
      out += "]";
    }
  }
  return out + "}";
}

Result<ListEntry> DecodeEntry(const json::Value& f) {
  ListEntry e;
  json::Fields fields;
  fields.text("path", e.Path)
      .text("type", e.TypeName)
      .int64("size", e.Size)
      .text("sha256", e.Sha256)
      .boolean("exec", e.Exec)
      .text("object", e.Object)
      .int64("stored", e.Stored)
      .boolean("zlib", e.Zlib)
      .custom("patches", [&e](const json::Value& v) -> Result<void> {
        if (v.type != json::Value::Type::Array) return Error::Text("patches is not a list");
        for (const json::Value& item : v.items) {
          ListPatch p;
          json::Fields pf;
          pf.text("from", p.From).text("sha256", p.Sha256).int64("stored", p.Stored);
          if (item.type != json::Value::Type::Object)
            return Error::Text("a patch is not an object");
          ZV_TRY(pf.decode(item));
          e.Patches.push_back(std::move(p));
        }
        return Ok();
      });
  if (f.type != json::Value::Type::Object) return unreadable("an entry is not an object");
  if (auto r = fields.decode(f); !r.ok()) return unreadable(r.error().text());
  e.Kind = e.TypeName == "file"  ? ListEntry::Type::File
           : e.TypeName == "dir" ? ListEntry::Type::Dir
                                 : ListEntry::Type::Other;
  return e;
}

std::string PatchName(std::string_view from, std::string_view to) {
  return fmt::format("{}-{}", from, to);
}

std::string EncodeFileList(const FileList& list) {
  std::string out = fmt::format("{{\"schema\":{},\"files\":[\n", list.Schema);
  for (std::size_t i = 0; i < list.Entries.size(); ++i) {
    out += EncodeEntry(list.Entries[i]);
    out += i + 1 < list.Entries.size() ? ",\n" : "\n";
  }
  out += "]}\n";
  return out;
}

Result<FileList> DecodeFileList(std::string_view text) {
  auto v = json::Parse(text, json::Trailing::Reject);
  if (!v.ok()) return unreadable(v.error().text());
  FileList list;
  list.Schema = 0;
  const std::vector<json::Value>* files = nullptr;  // within v
  json::Fields top;
  top.int64("schema", list.Schema).custom("files", [&files](const json::Value& f) -> Result<void> {
    if (f.type != json::Value::Type::Array) return Error::Text("files is not a list");
    files = &f.items;
    return Ok();
  });
  if (v->type != json::Value::Type::Object) return unreadable("not an object");
  if (auto r = top.decode(*v); !r.ok()) return unreadable(r.error().text());
  if (list.Schema != 1) return unreadable(fmt::format("schema {}", list.Schema));
  if (files == nullptr) return list;
  list.Entries.reserve(files->size());
  for (const json::Value& f : *files) list.Entries.push_back(ZV_TRY(DecodeEntry(f)));
  return list;
}

std::string ObjectURL(std::string_view listURL, std::string_view object) {
  const auto slash = listURL.rfind('/');
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the object name stands alone.
  // "a/b/list" and "x1" give "a/b/x1".
  return std::string(listURL.substr(0, slash + 1)) + std::string(object);
}

}  // namespace zorvent::manifest
