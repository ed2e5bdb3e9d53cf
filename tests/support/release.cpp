#include "support/release.h"

#include "support/zip.h"

namespace zorvent::testing {

Files ExtensionFiles(const std::string& version) {
  return {{"manifest.json", ManifestOf(version)},
          {"background.js", "// background " + version},
          {"popup/popup.html", "<p>" + version + "</p>"},
          {"sw-build.json", "{\"build\":\"" + version + "\"}"}};
}

void ReleaseServer::Publish(const std::string& version, const Files& files,
                            const std::string& members) {
  publishAt("/downloads/latest.json", version, files, members);
}

void ReleaseServer::PublishChannel(const std::string& channel, const std::string& version,
                                   const Files& files, const std::string& members) {
  publishAt("/downloads/channels/" + channel + "/latest.json", version, files, members);
}

void ReleaseServer::publishAt(const std::string& manifestPath, const std::string& version,
                              const Files& files, const std::string& members) {
  std::vector<ZipEntry> entries;
  for (const auto& [rel, content] : files)
    entries.push_back(File("zorvent-extension/" + rel, content));
  const std::string zip = BuildZip(entries);
  const std::string path = "/downloads/zorvent-" + version + ".zip";
  server.Serve("dl.zorvent.app", path, zip);
  const std::string latest = R"({"version":")" + version + R"(","file":"https://dl.zorvent.app)" +
                             path + R"(","sha256":")" + Sha256Hex(zip) + R"(","size":)" +
                             std::to_string(zip.size()) + members + "}";
  server.Serve("zorvent.app", manifestPath, latest);
  server.Serve("zorvent.app", manifestPath + ".sig", signer.SignBase64(latest) + "\n");
}

std::size_t ReleaseServer::Requests(const std::string& path) const {
  std::size_t n = 0;
  for (const auto& s : server.Seen()) n += s.path == path && s.method == "GET";
  return n;
}

}  // namespace zorvent::testing
