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

std::string EncodeFileList(const FileList& list) {
  std::string out = fmt::format("{{\"schema\":{},\"files\":[\n", list.Schema);
  for (std::size_t i = 0; i < list.Entries.size(); ++i) {
    const ListEntry& e = list.Entries[i];
    const std::string type = e.Kind == ListEntry::Type::Other ? e.TypeName : typeName(e.Kind);
    out += fmt::format("{{\"path\":{},\"type\":{}", json::QuoteString(e.Path),
                       json::QuoteString(type));
    if (e.Kind == ListEntry::Type::File) {
      out += fmt::format(
          ",\"size\":{},\"sha256\":\"{}\",\"exec\":{},\"object\":\"{}\",\"stored\":{},"
          "\"zlib\":{}",
          e.Size, e.Sha256, e.Exec ? "true" : "false", e.Object, e.Stored,
          e.Zlib ? "true" : "false");
    }
    out += i + 1 < list.Entries.size() ? "},\n" : "}\n";
  }
  out += "]}\n";
  return out;
}

Result<FileList> DecodeFileList(std::string_view text) {
  auto v = json::Parse(text, json::Trailing::Reject);
  if (!v.ok()) return unreadable(v.error().text());
  FileList list;
  list.Schema = 0;
  std::vector<json::Value> files;
  json::Fields top;
  top.int64("schema", list.Schema).custom("files", [&files](const json::Value& f) -> Result<void> {
    if (f.type != json::Value::Type::Array) return Error::Text("files is not a list");
    files = f.items;
    return Ok();
  });
  if (v->type != json::Value::Type::Object) return unreadable("not an object");
  if (auto r = top.decode(*v); !r.ok()) return unreadable(r.error().text());
  if (list.Schema != 1) return unreadable(fmt::format("schema {}", list.Schema));
  list.Entries.reserve(files.size());
  for (const json::Value& f : files) {
    ListEntry e;
    json::Fields fields;
    fields.text("path", e.Path)
        .text("type", e.TypeName)
        .int64("size", e.Size)
        .text("sha256", e.Sha256)
        .boolean("exec", e.Exec)
        .text("object", e.Object)
        .int64("stored", e.Stored)
        .boolean("zlib", e.Zlib);
    if (f.type != json::Value::Type::Object) return unreadable("an entry is not an object");
    if (auto r = fields.decode(f); !r.ok()) return unreadable(r.error().text());
    e.Kind = e.TypeName == "file"  ? ListEntry::Type::File
             : e.TypeName == "dir" ? ListEntry::Type::Dir
                                   : ListEntry::Type::Other;
    list.Entries.push_back(std::move(e));
  }
  return list;
}

std::string ObjectURL(std::string_view listURL, std::string_view object) {
  const auto slash = listURL.rfind('/');
  return std::string(listURL.substr(0, slash + 1)) + std::string(object);
}

}  // namespace zorvent::manifest
