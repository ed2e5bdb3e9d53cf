// Per-file updates against the whole archive, side by side in one run, over
// real TLS on loopback: a folder of N files (default 500) updated to a
// release that changes 10 of them, and to one that changes all of them.
// For each way: body bytes received, requests, and the median time of 5
// rounds; also `curl` + `unzip` + `cp` doing the archive's work. Last, the
// peak memory rise of the per-file update for N and 4 N files.
//   files_bench [N]
#include <httplib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "apply/apply.h"
#include "base/digest.h"
#include "consts/consts.h"
#include "measure.h"
#include "release/make.h"
#include "support/https_server.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "support/zip.h"

namespace {

using namespace zorvent;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kFilesURL = "https://dl.zorvent.app/files";

std::string manifestOf(const std::string& version) {
  return R"({"version":")" + version + R"(","key":")" + std::string(consts::IdentityFragment()) +
         R"("})";
}

int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Text-like content of about 30 KiB that compresses about 3 to 1: 500 files
// make an archive of about 5 MiB.
std::string contentOf(std::mt19937& rng) {
  static const char* words[] = {"function", "return", "const", "this", "value", "=>", "if",
                                "else",     "for",    "let",   "{",    "}",     ";",  "(",
                                ")",        "await",  "async", "map",  "x1",    "y2"};
  std::string s;
  while (s.size() < 30000) {
    s += words[rng() % 20];
    s += rng() % 7 == 0 ? '\n' : ' ';
    if (rng() % 5 == 0) s += std::to_string(rng() % 100000);
  }
  return s;
}

using Tree = std::map<std::string, std::string>;  // path under the root → content

struct Release {
  std::string version;
  std::string zip;  // the archive's bytes
  manifest::ExtRelease rel;
};

// The site: every published file by path, and what was asked of it.
struct Site {
  testing::HttpsServer server;
  testing::TempDir dir;
  std::map<std::string, std::size_t> sizes;  // path → body size
  int made = 0;

  Release publish(const Tree& tree, const std::string& version) {
    std::vector<testing::ZipEntry> entries;
    for (const auto& [p, c] : tree) entries.push_back(testing::File("zorvent-extension/" + p, c));
    Release r{version, testing::BuildZip(entries), {}};
    const std::string n = std::to_string(++made);
    const std::string zipPath = dir / ("r" + n + ".zip");
    testing::WriteFile(zipPath, r.zip);
    auto list = release::PublishFiles(zipPath, kFilesURL, dir / "files", dir / ("s" + n));
    if (!list.ok()) {
      std::fprintf(stderr, "publishing failed: %s\n", list.error().text().c_str());
      std::exit(1);
    }
    for (const auto& e : fs::directory_iterator(dir / "files")) {
      const std::string path = "/files/" + e.path().filename().string();
      if (sizes.count(path) != 0) continue;
      std::string body = testing::ReadFile(e.path().string());
      sizes[path] = body.size();
      server.Serve("dl.zorvent.app", path, std::move(body));
    }
    const std::string zipURL = "/r" + n + ".zip";
    sizes[zipURL] = r.zip.size();
    server.Serve("dl.zorvent.app", zipURL, r.zip);
    r.rel.Version = version;
    r.rel.File = "https://dl.zorvent.app" + zipURL;
    r.rel.Sha256 = digest::Sha256Hex(r.zip);
    r.rel.Size = std::int64_t(r.zip.size());
    r.rel.FileList = *list;
    return r;
  }

  struct Traffic {
    std::size_t requests = 0, bytes = 0;
  };
  std::size_t seen = 0;
  Traffic take() {
    Traffic t;
    const auto all = server.Seen();
    for (std::size_t i = seen; i < all.size(); ++i) {
      ++t.requests;
      t.bytes += sizes[all[i].path];
    }
    seen = all.size();
    return t;
  }
};

void plant(const std::string& target, const Tree& tree) {
  fs::remove_all(target);
  for (const auto& [p, c] : tree) testing::WriteFile(target + "/" + p, c);
}

struct Figures {
  double seconds = 0;
  Site::Traffic traffic;
};

Figures runOurs(Site& site, manifest::Client& client, const Tree& from, const Release& to,
                bool perFile, long* rise = nullptr) {
  std::vector<double> times;
  Figures f;
  for (int round = 0; round < 5; ++round) {
    const std::string target = site.dir / "ours";
    plant(target, from);
    manifest::ExtRelease rel = to.rel;
    if (!perFile) rel.FileList.reset();
    site.take();
    bench::ResetPeak();
    const long before = bench::StatusKiB("VmRSS:");
    const auto start = Clock::now();
    auto out = apply::UpdateAll(Context(), client, rel,
                                apply::Plan({target}, rel.Version, apply::Reinstall::No),
                                site.dir / "data", {.OS = "linux"});
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (rise != nullptr) *rise = std::max(*rise, bench::StatusKiB("VmHWM:") - before);
    f.traffic = site.take();
    if (out[0].Result != state::Verdict::Updated) {
      std::fprintf(stderr, "update failed: %s\n", out[0].Err ? out[0].Err->text().c_str() : "?");
      std::exit(1);
    }
  }
  f.seconds = bench::Median(times);
  return f;
}

Figures runShell(Site& site, const Tree& from, const Release& to) {
  std::vector<double> times;
  Figures f;
  const auto o = site.server.Options();
  for (int round = 0; round < 5; ++round) {
    const std::string target = site.dir / "shell";
    plant(target, from);
    std::string cmd = "set -e; w=" + site.dir / "shw" +
                      "; rm -rf $w; mkdir -p $w; curl -s -o $w/r.zip --cacert " + o.caFile;
    for (const auto& c : o.connectTo) cmd += " --connect-to " + c;
    cmd += " " + to.rel.File + "; unzip -q $w/r.zip -d $w/x; rm -rf " + site.dir / "shb" +
           "; cp -a " + target + " " + site.dir / "shb" + "; cp -a $w/x/zorvent-extension/. " +
           target + "/; rm -rf $w";
    site.take();
    const auto start = Clock::now();
    if (sh(cmd) != 0) {
      std::fprintf(stderr, "shell pipeline failed\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    f.traffic = site.take();
  }
  f.seconds = bench::Median(times);
  return f;
}

Tree makeTree(std::size_t files, std::mt19937& rng) {
  Tree t{{"manifest.json", manifestOf("1.0")}};
  for (std::size_t i = 0; i < files; ++i) {
    t["d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".js"] = contentOf(rng);
  }
  return t;
}

void compare(std::size_t files) {
  Site site;
  auto client = manifest::NewClient(site.server.Options());
  std::mt19937 rng(11);
  const Tree v1 = makeTree(files, rng);
  Tree few = v1, all = makeTree(files, rng);
  few["manifest.json"] = all["manifest.json"] = manifestOf("2.0");
  for (int i = 0; i < 10; ++i)
    few["d" + std::to_string(i) + "/f" + std::to_string(i) + ".js"] += "//";
  const Release tenChanged = site.publish(few, "2.0");
  const Release allChanged = site.publish(all, "2.0");

  std::printf("%zu files; archive %.2f MiB (10 changed), %.2f MiB (all changed); median of 5\n",
              files, double(tenChanged.zip.size()) / (1 << 20),
              double(allChanged.zip.size()) / (1 << 20));
  std::printf("  %-36s %10s %9s %9s\n", "", "bytes", "requests", "time");
  auto row = [](const char* name, const Figures& f, std::size_t archive) {
    std::printf("  %-36s %10zu %9zu %8.3fs  (%.1f %% of the archive's bytes)\n", name,
                f.traffic.bytes, f.traffic.requests, f.seconds,
                100.0 * double(f.traffic.bytes) / double(archive));
  };
  const std::size_t a10 = tenChanged.zip.size(), aAll = allChanged.zip.size();
  row("10 changed, per file", runOurs(site, *client, v1, tenChanged, true), a10);
  row("10 changed, whole archive", runOurs(site, *client, v1, tenChanged, false), a10);
  row("10 changed, curl + unzip + cp", runShell(site, v1, tenChanged), a10);
  row("all changed, per file (falls back)", runOurs(site, *client, v1, allChanged, true), aAll);
  row("all changed, whole archive", runOurs(site, *client, v1, allChanged, false), aAll);
  row("all changed, curl + unzip + cp", runShell(site, v1, allChanged), aAll);
}

// The peak memory rise of a per-file update of 10 changed files.
long peakRise(std::size_t files) {
  Site site;
  auto client = manifest::NewClient(site.server.Options());
  std::mt19937 rng(5);
  const Tree v1 = makeTree(files, rng);
  Tree few = v1;
  few["manifest.json"] = manifestOf("2.0");
  for (int i = 0; i < 10; ++i)
    few["d" + std::to_string(i) + "/f" + std::to_string(i) + ".js"] += "//";
  const Release r = site.publish(few, "2.0");
  long rise = 0;
  runOurs(site, *client, v1, r, true, &rise);
  return rise;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 500;
  compare(files);
  for (std::size_t n : {files, 4 * files}) {
    std::printf("  peak memory rise, per-file update of %zu files: %.1f MiB (worst of 5)\n", n,
                double(peakRise(n)) / 1024.0);
  }
  return 0;
}
