// `make demo`: the whole road on one machine, as the README walks it. A
// sample extension is released with zorvent-release under a key made for
// this demo, published into a served folder, served over HTTPS on demo host
// names inside private namespaces, and the updater built with that key
// updates a browser profile in a temporary home, then rolls it back. Nothing
// outside a temporary folder is touched.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/process.h"
#include "base/text.h"
#include "consts/consts.h"
#include "e2e/namespace.h"
#include "support/https_server.h"
#include "support/release.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "support/zip.h"

namespace {

using namespace zorvent;

void step(const std::string& title) {
  std::cout << "\n\033[1m== " << title << "\033[0m\n" << std::flush;
}

void show(const std::string& label, const std::string& text) {
  if (text.empty()) return;
  std::cout << "--- " << label << " ---\n" << text;
  if (text.back() != '\n') std::cout << '\n';
  std::cout << std::flush;
}

// Runs the toolkit as a maker would type it, showing the command and what it said.
process::Output runTool(const std::string& tool, const std::vector<std::string>& args,
                        const std::string& label) {
  std::cout << "$ zorvent-release";
  for (const auto& a : args) std::cout << ' ' << a;
  std::cout << '\n';
  process::Output out = process::Run(tool, args);
  show(label, out.combined);
  return out;
}

int fail(const std::string& why) {
  std::cerr << "make demo: " << why << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: zorvent_demo <updater> <zorvent-release> <release key>");
  const std::string updater = argv[1], tool = argv[2], key = argv[3];
  if (::geteuid() != 0) {
    return fail(
        "needs root: the updater runs inside private network and mount namespaces, where the "
        "demo host names point at a local HTTPS server (run: sudo make demo)");
  }
  e2e::Setup();
  if (e2e::Unavailable()) return fail("cannot make the private namespaces: " + *e2e::Unavailable());

  testing::TempDir root;
  ::chmod(root.path().c_str(), 0755);
  const std::string home = root / "home", site = root / "site", served = root / "www/downloads";
  const std::string ext = home + "/zorvent-extension";
  const std::string base = std::string(consts::BaseURL());
  const std::string dl = "https://" + std::string(consts::DownloadHost());

  step("1. A browser profile that loads version 1.0 of the extension (temporary home " + home +
       ")");
  testing::Plant(ext, testing::ExtensionFiles("1.0"));
  testing::WriteFile(home + "/.config/google-chrome/Default/Preferences",
                     R"({"extensions":{"settings":{")" + std::string(consts::ExtensionID()) +
                         R"(":{"path":")" + ext + R"("}}}})");
  std::cout << ext << "/manifest.json: " << testing::ReadFile(ext + "/manifest.json") << '\n';

  step("2. The maker releases version 1.1 with zorvent-release");
  std::vector<testing::ZipEntry> entries;
  for (const auto& [rel, c] : testing::ExtensionFiles("1.1")) {
    entries.push_back(testing::File("zorvent-extension/" + rel, c));
  }
  testing::WriteZip(site + "/zorvent-1.1.zip", entries);
  const std::vector<std::string> args = {"extension",
                                         "--key",
                                         key,
                                         "--archive",
                                         site + "/zorvent-1.1.zip",
                                         "--url",
                                         dl + "/downloads/zorvent-1.1.zip",
                                         "--out",
                                         site,
                                         "--notes",
                                         "Demo release"};
  process::Output made = runTool(tool, args, "zorvent-release");
  if (made.err) return fail("zorvent-release refused the sample release");
  show("latest.json", testing::ReadFile(site + "/latest.json"));

  step("3. The maker publishes into the folder the host serves, in the safe order");
  const std::vector<std::string> publish = {"publish", "--site", site, "--to", served};
  process::Output published = runTool(tool, publish, "zorvent-release publish");
  if (published.err) return fail("zorvent-release did not publish the sample release");

  step("4. A release server on " + base + " and " + dl + " (127.0.0.1:443 in this namespace)");
  // Both names serve the published folder as <name>/downloads/.
  testing::HttpsServer server(e2e::PKI(), 443);
  const std::string apex(consts::ApexDomain()), host(consts::DownloadHost());
  for (const auto& f : std::filesystem::directory_iterator(served)) {
    if (!f.is_regular_file()) continue;
    const std::string name = f.path().filename().string();
    for (const std::string& h : {apex, host}) {
      server.Serve(h, "/downloads/" + name, testing::ReadFile(f.path().string()));
    }
  }
  process::Output checked = process::Run(tool, {"check"});
  show("zorvent-release check (updater.json is not published in this demo)", checked.combined);

  const std::vector<std::string> env = {"HOME=" + home, "LANG=en_US.UTF-8", "PATH=/usr/bin:/bin"};
  step("5. The user runs the updater (answering n to the last question)");
  e2e::GiveAway(home);
  e2e::Ran run = e2e::RunUpdater({}, env, "n\n", updater);
  show("zorvent-updater (exit " + std::to_string(run.code) + ")", run.out + run.err + "\n");
  show(ext + "/zorvent-updater.json", testing::ReadFile(ext + "/zorvent-updater.json"));
  const std::string data = home + "/.local/share/zorvent/updater";
  show(data + "/update.log", testing::ReadFile(data + "/update.log"));
  std::cout << "manifest.json now: " << testing::ReadFile(ext + "/manifest.json") << '\n';
  if (run.code != 0) return fail("the update did not succeed");

  step("6. The user rolls back");
  e2e::Ran back = e2e::RunUpdater({"--rollback"}, env, "", updater);
  show("zorvent-updater --rollback (exit " + std::to_string(back.code) + ")", back.out + back.err);
  std::cout << "manifest.json now: " << testing::ReadFile(ext + "/manifest.json") << '\n';
  if (back.code != 0) return fail("the rollback did not succeed");

  step("Done: everything above lived in " + root.path() + ", which is removed now");
  return 0;
}
