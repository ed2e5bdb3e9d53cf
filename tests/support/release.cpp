/*
 * Builds the contents of an extension version and lays out a release through a callback, so the
 * same layout serves whichever server is behind it. The archive comes first because the JSON
 * carries its digest and size; the signature comes last because it covers the JSON's exact bytes.
 */
#include "support/release.h"

#include "support/zip.h"

namespace zorvent::testing {

Files ExtensionFiles(const std::string& version) {
  return {{"manifest.json", ManifestOf(version)},
          {"background.js", "// background " + version},
          {"popup/popup.html", "<p>" + version + "</p>"},
          {"sw-build.json", "{\"build\":\"" + version + "\"}"}};
}

void PublishRelease(const Signer& signer, const ServeFn& serve, const std::string& manifestPath,
                    const std::string& version, const Files& files, const std::string& members) {
  std::vector<ZipEntry> entries;
  for (const auto& [rel, content] : files)
    entries.push_back(File("zorvent-extension/" + rel, content));
  const std::string zip = BuildZip(entries);
  const std::string path = "/downloads/zorvent-" + version + ".zip";
  serve("dl.zorvent.app", path, zip);
  // members is pasted in raw after size, so a non-empty value has to bring its own leading comma.
  const std::string latest = R"({"version":")" + version + R"(","file":"https://dl.zorvent.app)" +
                             path + R"(","sha256":")" + Sha256Hex(zip) + R"(","size":)" +
                             std::to_string(zip.size()) + members + "}";
  serve("zorvent.app", manifestPath, latest);
  serve("zorvent.app", manifestPath + ".sig", signer.SignBase64(latest) + "\n");
}

}  // namespace zorvent::testing
