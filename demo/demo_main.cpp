// `make demo`: the README's road for a new maker, top to bottom, on one
// machine, checked at every step. In a fresh folder the maker runs
// `zorvent-release init` (a release key and an offline one), builds the
// updater and the toolkit from the settings file it wrote, releases a sample
// extension, publishes it into the folder the host serves and checks it. That
// folder is served over HTTPS on the maker's host names inside private
// namespaces; a user's updater updates a browser profile in a temporary home
// while the maker publishes the next release, takes that one on its next run,
// and rolls back. Between, publish refuses a release without its archive and
// one whose expiry has passed, with the served folder unchanged. Then a tester
// opted into a beta channel takes its release while that user stays on the
// default one; a bad release is taken back with revert and the user moves on
// from it; last, the maker rotates the release key once and the user's updater
// refuses what the leaked key signs. Any step that does not give what the
// README promises ends the demo with status 1. Nothing outside a temporary
// folder is touched.
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/platform/process.h"
#include "consts/consts.h"
#include "e2e/namespace.h"
#include "support/https_server.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "support/zip.h"

namespace {

using namespace zorvent;

// How long the maker's own build may take (it compiles the updater and the
// toolkit from nothing).
constexpr std::chrono::minutes kBuildLimit{30};

void step(const std::string& title) {
  std::cout << "\n\033[1m== " << title << "\033[0m\n" << std::flush;
}

void show(const std::string& label, const std::string& text) {
  if (text.empty()) return;
  std::cout << "--- " << label << " ---\n" << text;
  if (text.back() != '\n') std::cout << '\n';
  std::cout << std::flush;
}

// A step that did not give what the README promises.
struct Broken {
  std::string why;
};

void expect(bool ok, const std::string& what) {
  if (!ok) throw Broken{what};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs a command as the maker types it, showing it and what it said; a
// command that fails ends the demo.
std::string maker(const std::string& shown, const std::string& program,
                  const std::vector<std::string>& args,
                  std::chrono::milliseconds limit = process::kProgramLimit) {
  std::cout << "$ " << shown;
  for (const auto& a : args) std::cout << ' ' << a;
  std::cout << '\n' << std::flush;
  process::Output out = process::Run(program, args, process::Streams::Combined, limit);
  if (out.err) {
    show(shown, out.combined);
    throw Broken{shown + " failed: " + out.err->text()};
  }
  return out.combined;
}

// The sample extension at one version, carrying the maker's own "key" line.
testing::Files extension(const std::string& version, const std::string& key) {
  return {{"manifest.json", R"({"manifest_version":3,"name":"Zorvent","version":")" + version +
                                R"(","key":")" + key + R"("})"},
          {"background.js", "// background " + version},
          {"popup/popup.html", "<p>" + version + "</p>"},
          {"sw-build.json", "{\"build\":\"" + version + "\"}"}};
}

void writeArchive(const std::string& path, const testing::Files& files) {
  std::vector<testing::ZipEntry> entries;
  for (const auto& [rel, c] : files)
    entries.push_back(testing::File("zorvent-extension/" + rel, c));
  testing::WriteZip(path, entries);
}

// The value after "label" on a line of text, up to the line's end.
std::string after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return "";
  const auto from = at + label.size();
  return text.substr(from, text.find('\n', from) - from);
}

// Answers GET /downloads/<name> from the served folder, as a plain static
// host would: whatever is in the folder at the moment of the request.
void serveFolder(testing::HttpsServer& server, const std::string& served,
                 std::function<void(const std::string& path)> before) {
  server.Otherwise([served, before](const httplib::Request& req, httplib::Response& res) {
    const std::string prefix = "/downloads/";
    const std::string rel = req.path.substr(0, prefix.size()) == prefix
                                ? req.path.substr(prefix.size())
                                : std::string();
    if (before) before(req.path);
    std::error_code ec;
    if (rel.empty() || contains(rel, "..") ||
        !std::filesystem::is_regular_file(served + "/" + rel, ec)) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_content(testing::ReadFile(served + "/" + rel), "application/octet-stream");
  });
}

// Where a user of the demo lives: a home with one Chrome profile whose
// Zorvent folder holds version.
std::vector<std::string> userAt(const std::string& home, const std::string& id,
                                const std::string& version, const std::string& key) {
  const std::string ext = home + "/zorvent-extension";
  testing::Plant(ext, extension(version, key));
  testing::WriteFile(home + "/.config/google-chrome/Default/Preferences",
                     R"({"extensions":{"settings":{")" + id + R"(":{"path":")" + ext + R"("}}}})");
  e2e::GiveAway(home);
  return {"HOME=" + home, "LANG=en_US.UTF-8", "PATH=/usr/bin:/bin"};
}

// A beta channel: the maker releases 1.3 to "beta" beside the default
// release; a tester who opted in with --channel beta takes it, while the
// user who never opted in takes the default release (1.2) and never asks for
// the channel.
void betaChannel(const std::string& tool, const std::string& updater, const std::string& makerDir,
                 const std::string& work, const std::string& served, const std::string& key,
                 const std::string& id, const std::string& userHome, const std::string& testerHome,
                 const std::string& dl) {
  const std::string zip = "zorvent-beta-1.3.zip", site = work + "/site-beta";
  writeArchive(work + "/" + zip, extension("1.3", key));
  show("zorvent-release extension --channel beta",
       maker("zorvent-release", tool,
             {"extension", "--key", makerDir + "/release-key.pem", "--archive", work + "/" + zip,
              "--url", dl + "/downloads/" + zip, "--files-url", dl + "/downloads/files", "--out",
              site, "--channel", "beta", "--notes", "Beta 1.3"}));
  std::filesystem::copy_file(work + "/" + zip, site + "/" + zip);
  std::cout << "$ cp " << zip << ' ' << site << "/\n";
  show("zorvent-release publish",
       maker("zorvent-release", tool, {"publish", "--site", site, "--to", served}));
  expect(std::filesystem::is_regular_file(served + "/channels/beta/latest.json"),
         "publish did not place channels/beta/latest.json");

  const auto testerEnv = userAt(testerHome, id, "1.1", key);
  std::cout << "$ zorvent-updater --channel beta   (the tester)\n";
  e2e::Ran opted = e2e::RunUpdater({"--channel", "beta"}, testerEnv, "n\n", updater);
  show("zorvent-updater --channel beta (exit " + std::to_string(opted.code) + ")",
       opted.out + opted.err + "\n");
  expect(opted.code == 0, "the tester's run did not succeed");
  expect(testing::ContentsWithoutStatus(testerHome + "/zorvent-extension") == extension("1.3", key),
         "the tester's folder is not the beta 1.3");
  e2e::Ran status = e2e::RunUpdater({"--status"}, testerEnv, "", updater);
  show("zorvent-updater --status (the tester)", status.out);
  expect(contains(status.out, "Channel: beta"), "--status does not show the tester's channel");

  std::cout << "$ zorvent-updater   (the user who never opted in)\n";
  const std::vector<std::string> userEnv = {"HOME=" + userHome, "LANG=en_US.UTF-8",
                                            "PATH=/usr/bin:/bin"};
  e2e::GiveAway(userHome);
  e2e::Ran plain = e2e::RunUpdater({}, userEnv, "n\n", updater);
  show("zorvent-updater (exit " + std::to_string(plain.code) + ")", plain.out + plain.err + "\n");
  expect(plain.code == 0, "the user's run did not succeed");
  expect(testing::ContentsWithoutStatus(userHome + "/zorvent-extension") == extension("1.2", key),
         "the user who never opted in is not on the default release 1.2");
  expect(!std::filesystem::exists(userHome + "/.local/share/zorvent/updater/channel"),
         "the user who never opted in has a channel");
}

// What the rotation steps need of the road.
struct Road {
  std::string tool, updater, makerDir, stick, work, served, ext, key, dl, data;
  std::vector<std::string> env;
};

// The release key leaks: the maker rotates with the offline key, publishes
// the next release under the new set, and the user's updater takes it, then
// refuses what the leaked key signs, though the build still carries it.
void rotateOnce(const Road& r) {
  step("Rotation: the release key leaks; the maker makes key set version 2 with the offline key");
  const std::string site = r.work + "/site-1.6", key2 = r.work + "/release-key-2.pem";
  std::filesystem::create_directories(site);
  show("zorvent-release keygen", maker("zorvent-release", r.tool, {"keygen", "--out", key2}));
  const std::string made =
      maker("zorvent-release", r.tool,
            {"keys", "next", "--site", site, "--key", r.stick + "/offline.pem", "--root",
             r.stick + "/offline.pem", "--release", key2, "--updater", key2, "--updater",
             r.stick + "/offline.pem", "--threshold", "updater=2", "--revoke",
             r.makerDir + "/release-key.pem"});
  show("zorvent-release keys next", made);
  expect(contains(made, "key set version 2") && contains(made, "revoked:"),
         "keys next did not make version 2 with the leaked key revoked");

  step("Rotation: version 1.6 signed by the new key, published with the set, checked live");
  const std::string zip = "zorvent-1.6.zip";
  writeArchive(r.work + "/" + zip, extension("1.6", r.key));
  std::filesystem::copy_file(r.work + "/" + zip, site + "/" + zip);
  const std::vector<std::string> args = {
      "extension", "--archive", r.work + "/" + zip, "--url", r.dl + "/downloads/" + zip,
      "--out",     site};
  auto with = [&](const std::string& k) {
    std::vector<std::string> a = args;
    a.insert(a.begin() + 1, {"--key", k});
    return a;
  };
  process::Output refused = process::Run(r.tool, with(r.makerDir + "/release-key.pem"),
                                         process::Streams::Combined, process::kProgramLimit);
  show("zorvent-release extension --key release-key.pem (the leaked key)", refused.combined);
  expect(refused.err && contains(refused.combined, "폐기된 키"),
         "the toolkit signed a release with the revoked key");
  show("zorvent-release extension", maker("zorvent-release", r.tool, with(key2)));
  expect(contains(testing::ReadFile(site + "/latest.json"), "\"keys\""),
         "latest.json does not name the key set");
  show("zorvent-release publish",
       maker("zorvent-release", r.tool, {"publish", "--site", site, "--to", r.served}));
  const std::string checked = maker("zorvent-release", r.tool, {"check"});
  show("zorvent-release check", checked);
  expect(contains(checked, "keys.json: OK version 2"), "check did not walk the chain to version 2");

  step("Rotation: the user's run takes 1.6 and keeps the new set");
  e2e::Ran took = e2e::RunUpdater({}, r.env, "n\n", r.updater);
  show("zorvent-updater (exit " + std::to_string(took.code) + ")", took.out + took.err + "\n");
  expect(took.code == 0 && testing::ContentsWithoutStatus(r.ext) == extension("1.6", r.key),
         "the folder is not release 1.6");
  expect(std::filesystem::is_regular_file(r.data + "/keys.json"),
         "the updater did not keep the key set");

  step("Rotation: an attacker serves 1.7 signed by the leaked key; the updater refuses it");
  const std::string evil = r.work + "/site-evil", evilZip = "zorvent-1.7.zip";
  std::filesystem::create_directories(evil);
  writeArchive(r.work + "/" + evilZip, extension("1.7", r.key));
  maker("zorvent-release", r.tool,
        {"extension", "--key", r.makerDir + "/release-key.pem", "--archive", r.work + "/" + evilZip,
         "--url", r.dl + "/downloads/" + evilZip, "--out", evil});
  for (const std::string f : {"latest.json", "latest.json.sig"}) {
    std::filesystem::copy_file(evil + "/" + f, r.served + "/" + f,
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::copy_file(r.work + "/" + evilZip, r.served + "/" + evilZip);
  e2e::Ran refusedRun = e2e::RunUpdater({}, r.env, "n\n", r.updater);
  show("zorvent-updater (exit " + std::to_string(refusedRun.code) + ")",
       refusedRun.out + refusedRun.err + "\n");
  const std::string log = testing::ReadFile(r.data + "/update.log");
  show("update.log, last line", log.substr(log.rfind('\n', log.size() - 2) + 1));
  expect(refusedRun.code == 2, "the leaked key's release was not refused with exit 2");
  expect(contains(log, "폐기된 키"), "the log does not name the revoked key");
  expect(testing::ContentsWithoutStatus(r.ext) == extension("1.6", r.key),
         "the folder is not release 1.6 any more");
}

// Every file under a folder with its bytes, to show that nothing changed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[e.path().string()] = testing::ReadFile(e.path().string());
  }
  return files;
}

// Runs a command the maker types that must be refused; gives what it said.
std::string refused(const std::string& shown, const std::string& program,
                    const std::vector<std::string>& args) {
  std::cout << "$ " << shown;
  for (const auto& a : args) std::cout << ' ' << a;
  std::cout << '\n' << std::flush;
  process::Output out = process::Run(program, args, process::Streams::Combined);
  show(shown + " (refused)", out.combined);
  expect(out.err.has_value(), shown + " was not refused");
  return out.combined;
}

// What publish refuses, with the served folder left as it was: a release
// whose archive was never copied beside it, and a document re-signed with an
// expiry already past.
void refusedPublishes(const std::string& tool, const std::string& key, const std::string& extKey,
                      const std::string& work, const std::string& served, const std::string& dl) {
  const auto before = snapshot(served);
  const std::string site = work + "/site-no-archive", zip = work + "/zorvent-1.5.zip";
  writeArchive(zip, extension("1.5", extKey));
  maker("zorvent-release", tool,
        {"extension", "--key", key, "--archive", zip, "--url", dl + "/downloads/zorvent-1.5.zip",
         "--out", site});
  std::cout << "(the archive is not copied into " << site << ")\n";
  const std::string missing =
      refused("zorvent-release", tool, {"publish", "--site", site, "--to", served});
  expect(contains(missing, "zorvent-1.5.zip is missing from"),
         "publish did not name the missing archive");

  std::filesystem::copy_file(zip, site + "/zorvent-1.5.zip");
  std::string doc = testing::ReadFile(site + "/latest.json");
  doc.insert(1, "\n  \"expires\": \"2020-01-01T00:00:00Z\",");
  testing::WriteFile(site + "/latest.json", doc);
  std::cout << "(latest.json given an expiry in 2020 by hand)\n";
  maker("zorvent-release", tool, {"sign", "--key", key, site + "/latest.json"});
  const std::string expired =
      refused("zorvent-release", tool, {"publish", "--site", site, "--to", served});
  expect(contains(expired, "latest.json: expired at 2020-01-01T00:00:00Z"),
         "publish did not refuse the expired document");
  expect(snapshot(served) == before, "a refused publish changed the served folder");
  std::cout << "the served folder is as it was: " << before.size() << " files, none changed\n";
}

// A bad release taken back: publishing the good one again is refused (its
// users would stay on the bad one), revert puts the good content live under
// a higher version, and the user's next run takes it.
void takeBack(const std::string& tool, const std::string& key, const std::string& work,
              const std::string& served, const std::string& dl, const std::string& ext,
              const std::string& extKey, const std::vector<std::string>& env,
              const std::string& updater,
              const std::function<void(const std::string&, const std::string&)>& release) {
  release("1.3", work + "/site-1.3");
  maker("zorvent-release", tool, {"publish", "--site", work + "/site-1.3", "--to", served});
  e2e::Ran bad = e2e::RunUpdater({}, env, "n\n", updater);
  show("zorvent-updater (exit " + std::to_string(bad.code) + ")", bad.out + bad.err + "\n");
  expect(bad.code == 0 && contains(bad.out + bad.err, "to v1.3."), "the user did not take 1.3");
  std::cout << "(1.3 turns out bad)\n";
  const std::string lower =
      refused("zorvent-release", tool, {"publish", "--site", work + "/site-1.2", "--to", served});
  expect(contains(lower, "version 1.2 is lower than the live 1.3"),
         "publishing the older release again was not refused");
  const std::string said =
      maker("zorvent-release", tool,
            {"revert", "--key", key, "--archive", work + "/zorvent-1.2.zip", "--url",
             dl + "/downloads/zorvent-1.4.zip", "--files-url", dl + "/downloads/files", "--to",
             served, "--out", work + "/site-revert"});
  show("zorvent-release revert", said);
  expect(contains(said, "as version 1.4, in place of the live 1.3"), "revert did not make 1.4");
  e2e::Ran back = e2e::RunUpdater({}, env, "n\n", updater);
  show("zorvent-updater (exit " + std::to_string(back.code) + ")", back.out + back.err + "\n");
  expect(back.code == 0 && contains(back.out + back.err, "to v1.4."),
         "the user of the bad release did not move on to 1.4");
  testing::Files want = extension("1.2", extKey);
  want["manifest.json"] = extension("1.4", extKey)["manifest.json"];
  expect(testing::ContentsWithoutStatus(ext) == want,
         "the folder does not hold 1.2's content as 1.4");
}

int walk(const std::string& firstTool, const std::string& source) {
  e2e::Setup();
  expect(!e2e::Unavailable(),
         "cannot make the private namespaces: " + e2e::Unavailable().value_or(""));
  testing::TempDir root;
  ::chmod(root.path().c_str(), 0755);
  const std::string home = root / "home", work = root / "work", stick = root / "stick";
  const std::string makerDir = work + "/zorvent-maker", build = root / "build";
  const std::string served = root / "www/downloads";
  const std::string ext = home + "/zorvent-extension";
  const std::string base(consts::BaseURL()), dl = "https://" + std::string(consts::DownloadHost());
  std::filesystem::create_directories(stick);
  std::filesystem::create_directories(work);

  step("1. The maker makes the keys and the settings file (zorvent-release init)");
  const std::string said =
      maker("zorvent-release", firstTool,
            {"init", makerDir, "--base-url", base, "--download-host",
             std::string(consts::DownloadHost()), "--offline-key", stick + "/offline.pem"});
  show("zorvent-release init", said);
  const std::string settings = makerDir + "/settings.cmake";
  for (const std::string& f : {makerDir + "/release-key.pem", makerDir + "/extension-key.pem",
                               stick + "/offline.pem", settings}) {
    expect(std::filesystem::is_regular_file(f), "init did not write " + f);
  }
  const std::string key = after(said, "manifest.json \"key\": ");
  expect(!key.empty(), "init printed no manifest.json \"key\" line");
  expect(contains(said, "make dist SETTINGS=" + settings), "init did not print the next command");
  const std::string ids = maker("zorvent-release", firstTool,
                                {"extension-id", "--key", makerDir + "/extension-key.pem"});
  const std::string id = after(ids, "ZORVENT_EXTENSION_ID=");
  expect(id.size() == 32, "extension-id printed no extension ID");
  expect(contains(testing::ReadFile(settings), id), "the settings file lacks the extension's ID");

  step("2. The maker builds the updater and the toolkit from the settings file");
  // A make started by make would look for its parent's job slots.
  for (const char* v : {"MAKEFLAGS", "MFLAGS", "MAKELEVEL"}) ::unsetenv(v);
  const std::string built = maker(
      "make", "make",
      {"-C", source, "--no-print-directory", "tools", "SETTINGS=" + settings, "BUILD=" + build},
      kBuildLimit);
  std::cout << "(" << std::count(built.begin(), built.end(), '\n') << " lines of build output)\n";
  const std::string tool = build + "/bin/zorvent-release", updater = build + "/bin/zorvent-updater";
  const std::string cache = testing::ReadFile(build + "/CMakeCache.txt");
  expect(contains(cache, "ZORVENT_BASE_URL:STRING=" + base) && contains(cache, id),
         "the build does not carry the settings file's values");

  step("3. The maker releases version 1.1 and publishes it into the served folder");
  auto release = [&](const std::string& version, const std::string& site) {
    const std::string zip = "zorvent-" + version + ".zip";
    writeArchive(work + "/" + zip, extension(version, key));
    show("zorvent-release extension",
         maker("zorvent-release", tool,
               {"extension", "--key", makerDir + "/release-key.pem", "--archive", work + "/" + zip,
                "--url", dl + "/downloads/" + zip, "--files-url", dl + "/downloads/files", "--out",
                site, "--notes", "Version " + version}));
    std::filesystem::copy_file(work + "/" + zip, site + "/" + zip);
    std::cout << "$ cp " << zip << ' ' << site << "/\n";
  };
  release("1.1", work + "/site");
  show("zorvent-release publish",
       maker("zorvent-release", tool, {"publish", "--site", work + "/site", "--to", served}));
  for (const std::string f : {"latest.json", "latest.json.sig", "zorvent-1.1.zip"}) {
    expect(std::filesystem::is_regular_file(served + "/" + f), "publish did not place " + f);
  }

  step("3b. The maker's slips are refused, and nothing live changes");
  refusedPublishes(tool, makerDir + "/release-key.pem", key, work, served, dl);

  step("4. The host serves that folder on " + base + " and " + dl + " (127.0.0.1:443 here)");
  std::atomic<bool> swapped{true};  // armed just before the user's run
  std::mutex mu;
  std::string swapSaid;
  testing::HttpsServer server(e2e::PKI(), 443);
  release("1.2", work + "/site-1.2");  // made now, published while a user's run is under way
  serveFolder(server, served, [&](const std::string& path) {
    if (path.rfind("/downloads/latest.json", 0) == 0 || swapped.exchange(true)) return;
    process::Output out =
        process::Run(tool, {"publish", "--site", work + "/site-1.2", "--to", served});
    std::lock_guard<std::mutex> lock(mu);
    swapSaid = out.err ? "" : out.combined;
  });
  const std::string checked = maker("zorvent-release", tool, {"check"});
  show("zorvent-release check", checked);
  expect(contains(checked, "latest.json"), "check did not report latest.json");

  step("5. A user's profile loads version 1.0; the user runs the updater (answering n)");
  testing::Plant(ext, extension("1.0", key));
  testing::WriteFile(home + "/.config/google-chrome/Default/Preferences",
                     R"({"extensions":{"settings":{")" + id + R"(":{"path":")" + ext + R"("}}}})");
  const std::vector<std::string> env = {"HOME=" + home, "LANG=en_US.UTF-8", "PATH=/usr/bin:/bin"};
  e2e::GiveAway(home);
  swapped = false;  // the maker publishes 1.2 when the run first asks for more than the manifest
  e2e::Ran run = e2e::RunUpdater({}, env, "n\n", updater);
  show("zorvent-updater (exit " + std::to_string(run.code) + ")", run.out + run.err + "\n");
  {
    std::lock_guard<std::mutex> lock(mu);
    show("meanwhile, zorvent-release publish --site site-1.2", swapSaid);
    expect(!swapSaid.empty(), "the next release was not published during the run");
  }
  expect(run.code == 0, "the update did not succeed");
  expect(contains(run.out + run.err, "Updated Zorvent in 1 Chrome profile(s) to v1.1."),
         "the updater did not say it updated to 1.1");
  expect(testing::ContentsWithoutStatus(ext) == extension("1.1", key),
         "the folder is not release 1.1");
  show(ext + "/zorvent-updater.json", testing::ReadFile(ext + "/zorvent-updater.json"));

  step("6. The user's next run takes 1.2, the release published meanwhile");
  e2e::Ran next = e2e::RunUpdater({}, env, "n\n", updater);
  show("zorvent-updater (exit " + std::to_string(next.code) + ")", next.out + next.err + "\n");
  expect(next.code == 0, "the second update did not succeed");
  expect(contains(next.out + next.err, "to v1.2."), "the updater did not say it updated to 1.2");
  expect(testing::ContentsWithoutStatus(ext) == extension("1.2", key),
         "the folder is not release 1.2");

  step("7. The user rolls back");
  e2e::Ran back = e2e::RunUpdater({"--rollback"}, env, "", updater);
  show("zorvent-updater --rollback (exit " + std::to_string(back.code) + ")", back.out + back.err);
  expect(back.code == 0, "the rollback did not succeed");
  expect(testing::ContentsWithoutStatus(ext) == extension("1.1", key),
         "the rollback did not bring back 1.1");

  step("8. A beta channel: a tester takes it while the user stays on the default release");
  betaChannel(tool, updater, makerDir, work, served, key, id, home, root / "tester", dl);

  step("9. A bad release (1.3) is taken back with zorvent-release revert");
  takeBack(tool, makerDir + "/release-key.pem", work, served, dl, ext, key, env, updater, release);
  show("update.log", testing::ReadFile(home + "/.local/share/zorvent/updater/update.log"));

  step("10. The release key leaks and is rotated away");
  rotateOnce({.tool = tool,
              .updater = updater,
              .makerDir = makerDir,
              .stick = stick,
              .work = work,
              .served = served,
              .ext = ext,
              .key = key,
              .dl = dl,
              .data = home + "/.local/share/zorvent/updater",
              .env = env});

  step("Done: every step gave what the README says; " + root.path() + " is removed now");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zorvent_demo <zorvent-release> <source folder>\n";
    return 2;
  }
  if (::geteuid() != 0) {
    std::cerr << "make demo: needs root: the updater runs inside private network and mount "
                 "namespaces, where the maker's host names point at a local HTTPS server (run: "
                 "sudo make demo)\n";
    return 1;
  }
  try {
    return walk(argv[1], argv[2]);
  } catch (const Broken& b) {
    std::cerr << "make demo: " << b.why << '\n';
    return 1;
  }
}
