// Per-file updates against the whole archive, side by side in one run, over
// real TLS on loopback: a folder of N files (default 500) updated to a
// release that changes 10 of them, and to one that changes all of them.
// For each way: body bytes received, requests, the median time of 5 rounds,
// and what the pass did to files, counted through the file seam (files
// created, files replaced, files and folders flushed); also `curl` + `unzip`
// + `cp` doing the archive's work. Last, the peak memory rise of the
// per-file update for N and 4 N files.
// Then the 10-changed update both ways again, with the ratio of their times:
// while a second process keeps the disk busy (writing and flushing beside
// it), and, as root, on a link limited to 5 Mbit/s (a private network
// namespace whose loopback, at MTU 1500, has a token-bucket queue; skipped
// without root).
//   files_bench [N]
#include <fcntl.h>
#include <httplib.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "apply/apply.h"
#include "base/digest.h"
#include "base/file.h"
#include "consts/consts.h"
#include "measure.h"
#include "release/files.h"
#include "release/listdelta.h"
#include "release/make.h"
#include "support/fs.h"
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
    serveFiles();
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

  // Serves what files/ holds that is not served yet.
  void serveFiles() {
    for (const auto& e : fs::directory_iterator(dir / "files")) {
      const std::string path = "/files/" + e.path().filename().string();
      if (sizes.count(path) != 0) continue;
      std::string body = testing::ReadFile(e.path().string());
      sizes[path] = body.size();
      server.Serve("dl.zorvent.app", path, std::move(body));
    }
  }

  // The release published also against the lists of earlier (none: a site
  // that publishes deltas, with no earlier list yet).
  Release withDeltas(Release r, const std::vector<const Release*>& earlier) {
    std::vector<std::string> lists;
    for (const Release* e : earlier) lists.push_back(e->rel.FileList->Sha256);
    auto deltas = release::PublishDeltas(dir / "files", r.rel.FileList->Sha256, lists);
    if (!deltas.ok()) {
      std::fprintf(stderr, "publishing deltas failed: %s\n", deltas.error().text().c_str());
      std::exit(1);
    }
    r.rel.ListDeltas = *deltas;
    serveFiles();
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
      // A HEAD (a connection made ahead) carries no body.
      if (all[i].method == "GET") t.bytes += sizes[all[i].path];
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
  // Of the last round: files created outside and inside the backup, files
  // replaced, flush calls.
  long created = -1, backedUp = 0, replaced = 0, flushes = 0;
};

std::vector<apply::Outcome> update(manifest::Client& client, const std::string& target,
                                   const std::string& data, manifest::ExtRelease rel, bool perFile,
                                   file::Ops& ops) {
  if (!perFile) rel.FileList.reset();
  auto out =
      apply::UpdateAll(Context(), client, rel,
                       apply::Plan({target}, rel.Version, apply::Reinstall::No,
                                   consts::IdentityFragment(), file::OS()),
                       data,
                       {.OS = "linux",
                        .Fragment = std::string(consts::IdentityFragment()),
                        .UpdaterVersion = std::string(consts::Version()),
                        .Files = &ops,
                        .Clock = [] { return std::chrono::system_clock::now(); },
                        .ResolveFile = manifest::ResolverAt(std::string(consts::BaseURL()))});
  if (out[0].Result != state::Verdict::Updated) {
    std::fprintf(stderr, "update failed: %s\n", out[0].Err ? out[0].Err->text().c_str() : "?");
    std::exit(1);
  }
  return out;
}

// Where the update starts from: a folder of `from` with no backup yet (the
// first update on the machine), or the folder an update from `older` to
// `from` left, with its backup (every later update).
struct Start {
  const Tree* older = nullptr;
  const Release* from = nullptr;
};

Figures runOurs(Site& site, manifest::Client& client, const Tree& from, const Release& to,
                bool perFile, Start start = {}, long* rise = nullptr, int rounds = 5) {
  std::vector<double> times;
  Figures f;
  for (int round = 0; round < rounds; ++round) {
    const std::string target = site.dir / "ours", data = site.dir / "data";
    fs::remove_all(data);
    if (start.older != nullptr) {
      plant(target, *start.older);
      update(client, target, data, start.from->rel, true, file::OS());
    } else {
      plant(target, from);
    }
    site.take();
    bench::ResetPeak();
    testing::CountingFS ops;
    ops.apart = data + "/backup";
    const long before = bench::StatusKiB("VmRSS:");
    const auto began = Clock::now();
    update(client, target, data, to.rel, perFile, ops);
    times.push_back(std::chrono::duration<double>(Clock::now() - began).count());
    f.created = ops.created;
    f.backedUp = ops.createdApart;
    f.replaced = ops.replaced;
    f.flushes = ops.flushes();
    if (rise != nullptr) *rise = std::max(*rise, bench::StatusKiB("VmHWM:") - before);
    f.traffic = site.take();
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

// 0.9, 1.0 and 2.0 of a folder of `files` files, each changing 10 files of
// the one before; and a 2.0 that changes every file.
struct Versions {
  Tree v0, v1, few, all;
  explicit Versions(std::size_t files) {
    std::mt19937 rng(11);
    v1 = makeTree(files, rng);
    few = v1;
    all = makeTree(files, rng);
    few["manifest.json"] = all["manifest.json"] = manifestOf("2.0");
    for (int i = 0; i < 10; ++i)
      few["d" + std::to_string(i) + "/f" + std::to_string(i) + ".js"] += "//";
    v0 = v1;
    v0["manifest.json"] = manifestOf("0.9");
    for (int i = 10; i < 20; ++i)
      v0["d" + std::to_string(i) + "/f" + std::to_string(i) + ".js"] += "/*";
  }
};

void compare(std::size_t files) {
  Site site;
  auto client = manifest::NewClient(site.server.Options());
  const Versions v(files);
  const Tree& v1 = v.v1;
  const Release tenChanged = site.publish(v.few, "2.0");
  const Release allChanged = site.publish(v.all, "2.0");
  // The update before: 0.9 to 1.0 changed 10 other files.
  const Release v1Rel = site.publish(v1, "1.0");
  const Start after{&v.v0, &v1Rel};

  std::printf("%zu files; archive %.2f MiB (10 changed), %.2f MiB (all changed); median of 5\n",
              files, double(tenChanged.zip.size()) / (1 << 20),
              double(allChanged.zip.size()) / (1 << 20));
  std::printf("  %-40s %8s %5s %7s %8s %7s %8s %7s\n", "", "bytes", "reqs", "time", "created",
              "backup", "replaced", "flushes");
  auto row = [](const char* name, const Figures& f, std::size_t archive) {
    std::printf("  %-40s %8zu %5zu %6.3fs", name, f.traffic.bytes, f.traffic.requests, f.seconds);
    if (f.created >= 0) {
      std::printf(" %8ld %7ld %8ld %7ld", f.created, f.backedUp, f.replaced, f.flushes);
    } else {
      std::printf(" %8s %7s %8s %7s", "-", "-", "-", "-");
    }
    std::printf("  (%.1f %% of the archive's bytes)\n",
                100.0 * double(f.traffic.bytes) / double(archive));
  };
  const std::size_t a10 = tenChanged.zip.size(), aAll = allChanged.zip.size();
  row("10 changed, per file, first update", runOurs(site, *client, v1, tenChanged, true), a10);
  row("10 changed, per file, after an update", runOurs(site, *client, v1, tenChanged, true, after),
      a10);
  row("10 changed, whole archive, first update", runOurs(site, *client, v1, tenChanged, false),
      a10);
  row("10 changed, whole archive, after an update",
      runOurs(site, *client, v1, tenChanged, false, after), a10);
  // The site publishes the list also against 1.0's, which the update
  // before kept.
  const Release v1Kept = site.withDeltas(v1Rel, {});
  const Start kept{&v.v0, &v1Kept};
  row("10 changed, per file, after, list vs 1.0's",
      runOurs(site, *client, v1, site.withDeltas(tenChanged, {&v1Rel}), true, kept), a10);
  row("10 changed, curl + unzip + cp", runShell(site, v1, tenChanged), a10);
  row("all changed, per file (falls back)", runOurs(site, *client, v1, allChanged, true), aAll);
  row("all changed, per file, after, list vs 1.0's",
      runOurs(site, *client, v1, site.withDeltas(allChanged, {&v1Rel}), true, kept), aAll);
  row("all changed, whole archive", runOurs(site, *client, v1, allChanged, false), aAll);
  row("all changed, curl + unzip + cp", runShell(site, v1, allChanged), aAll);
}

// The 10-changed update after an update, per file and by the whole archive
// in turns (the median of 5 each), and how many times faster the first was.
void ratio(std::size_t files, const char* title) {
  Site site;
  auto client = manifest::NewClient(site.server.Options());
  const Versions v(files);
  const Release tenChanged = site.publish(v.few, "2.0");
  const Release v1Rel = site.publish(v.v1, "1.0");
  const Start after{&v.v0, &v1Rel};
  // What earlier runs left for the disk is written first, and the two ways
  // take turns, so that both meet the same machine.
  ::sync();
  std::vector<double> perFile, archive;
  for (int round = 0; round < 5; ++round) {
    perFile.push_back(runOurs(site, *client, v.v1, tenChanged, true, after, nullptr, 1).seconds);
    archive.push_back(runOurs(site, *client, v.v1, tenChanged, false, after, nullptr, 1).seconds);
  }
  const double p = bench::Median(perFile), a = bench::Median(archive);
  std::printf("%s: per file %.3fs, whole archive %.3fs: per file %.1f times faster\n", title, p, a,
              a / p);
}

// Runs fn in a child process beside one that writes 4 MiB and flushes it,
// over and over, in the bench's temporary folder.
void withBusyDisk(const std::function<void()>& fn) {
  testing::TempDir dir;
  const std::string file = dir / "busy";
  const pid_t writer = ::fork();
  if (writer == 0) {
    const std::string block(4 << 20, 'b');
    for (;;) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::write(fd, block.data(), block.size()) < 0) ::_exit(1);
      ::fsync(fd);
      ::close(fd);
    }
  }
  fn();
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
}

// Runs fn in a child process inside a network namespace of its own whose
// loopback is limited to rate; false when that cannot be made (not root).
bool onLimitedLink(const char* rate, const std::function<void()>& fn) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(3);
    const std::string setup = std::string(
                                  "ip link set lo mtu 1500 up && tc qdisc add dev lo root "
                                  "tbf rate ") +
                              rate + " burst 32kbit latency 400ms";
    if (sh(setup) != 0) ::_exit(4);
    fn();
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
  runOurs(site, *client, v1, r, true, {}, &rise);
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
  std::fflush(stdout);
  ratio(files, "10 changed after an update, plain loopback");
  std::fflush(stdout);
  withBusyDisk([files] { ratio(files, "the same, disk busy"); });
  std::fflush(stdout);
  if (::geteuid() != 0 ||
      !onLimitedLink("5mbit", [files] { ratio(files, "the same, link limited to 5 Mbit/s"); })) {
    std::printf("the same at 5 Mbit/s: skipped (needs root for a network namespace)\n");
  }
  return 0;
}
