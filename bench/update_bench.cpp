// UpdateAll over 4 target folders from a release of about 500 files, against
// the shell pipeline that does the same work (curl -s -o; unzip -q; per
// folder cp -a to a backup and cp -a of the release over it), five rounds
// each, side by side. Also prints the peak memory rise of our pass for a
// 20 MiB and a 100 MiB release: streaming keeps it from growing with size.
//   update_bench [MiB ...]      (default: 20 100)
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "apply/apply.h"
#include "consts/consts.h"
#include "measure.h"
#include "support/https_server.h"
#include "support/signer.h"
#include "support/tempdir.h"
#include "support/zip.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The key holds the same identity fragment that Plan and the update options are given further
// down, so the planted folders and the release carry one identity.
std::string manifestOf(const std::string& version) {
  return R"({"version":")" + version + R"(","key":")" +
         std::string(zorvent::consts::IdentityFragment()) + R"("})";
}

// Gives the command's exit code, or -1 when the shell did not exit normally, so a caller need only
// compare with 0.
int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Inside the body, bench:: still means the namespace: lookup of a name before :: ignores
// functions, this one included.
void bench(std::size_t mib) {
  using namespace zorvent;
  testing::HttpsServer server;
  testing::TempDir dir;
  // About 500 files adding up to the size asked, compressing about 4 to 1 so
  // that even the largest release fits the 50 MiB download limit.
  std::mt19937 rng(7);
  // Integer division: 20 MiB gives 41943 bytes per file and 100 MiB gives 209715, so the total
  // falls short of the size asked by less than 500 bytes.
  const std::size_t files = 500, each = mib * (1u << 20) / files;
  std::vector<testing::ZipEntry> entries{
      testing::File("zorvent-extension/manifest.json", manifestOf("2.0"))};
  for (std::size_t i = 0; i < files; ++i) {
    std::string data(each, '\0');
    // Four equally likely letters carry 2 bits in each 8-bit byte, hence the 4 to 1: 100 MiB packs
    // into roughly 25 MiB.
    for (auto& c : data) c = char('a' + (rng() & 0x3));
    entries.push_back(testing::File(
        "zorvent-extension/d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".js",
        std::move(data)));
  }
  const std::string zip = testing::BuildZip(entries);
  // The uncompressed contents are dropped before the measured rounds; only the archive is needed
  // from here on.
  entries.clear();
  // The handler refers to the one archive in memory, so zip must stay unchanged while requests
  // run. The provider is called again with a higher offset until the whole size is sent, at most
  // 64 KiB a call.
  server.On("dl.zorvent.app", "/r.zip", [&zip](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(zip.size(), "application/zip",
                             [&zip](size_t offset, size_t length, httplib::DataSink& sink) {
                               sink.write(zip.data() + offset, std::min<size_t>(length, 1 << 16));
                               return true;
                             });
  });
  // No FileList is set, so this is the whole-archive form of a release.
  manifest::ExtRelease rel{
      .Version = "2.0", .File = "https://dl.zorvent.app/r.zip", .Sha256 = testing::Sha256Hex(zip)};
  auto client = manifest::NewClient(server.Options());

  // Puts the folders back to 1.0 before each timed run; without this, later runs would start from
  // folders already at 2.0.
  auto freshTargets = [&](const std::string& base) {
    std::vector<std::string> targets;
    for (int t = 0; t < 4; ++t) {
      const std::string target = base + "/t" + std::to_string(t);
      fs::remove_all(target);
      testing::WriteFile(target + "/manifest.json", manifestOf("1.0"));
      testing::WriteFile(target + "/old.js", "old");
      targets.push_back(target);
    }
    return targets;
  };

  std::vector<double> ours, theirs, synced;
  long rise = 0;
  for (int round = 0; round < 5; ++round) {
    auto targets = freshTargets(dir / "ours");
    // The peak is reset after planting, so the rise counts only what the update adds to the size
    // read next.
    bench::ResetPeak();
    const long before = bench::StatusKiB("VmRSS:");
    auto start = Clock::now();
    // Plan is evaluated as an argument, so its time is counted too. The data folder is not cleared
    // between rounds, unlike the targets.
    auto out =
        apply::UpdateAll(Context(), *client, rel,
                         apply::Plan(targets, rel.Version, apply::Reinstall::No,
                                     consts::IdentityFragment(), file::OS()),
                         dir / "data",
                         {.OS = "linux",
                          .Fragment = std::string(consts::IdentityFragment()),
                          .UpdaterVersion = std::string(consts::Version()),
                          .Files = &file::OS(),
                          .Clock = [] { return std::chrono::system_clock::now(); },
                          .ResolveFile = manifest::ResolverAt(std::string(consts::BaseURL()))});
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    rise = std::max(rise, bench::StatusKiB("VmHWM:") - before);
    for (const auto& o : out) {
      if (o.Result != state::Verdict::Updated) {
        std::fprintf(stderr, "update failed: %s\n", o.Err ? o.Err->text().c_str() : "not updated");
        std::exit(1);
      }
    }

    targets = freshTargets(dir / "shell");
    const auto o = server.Options();
    // With set -e the first failing step ends the shell with its error; otherwise the closing rm
    // would hide it behind its own success.
    std::string cmd = "set -e; w=" + dir / "shw" +
                      "; rm -rf $w; mkdir -p $w; curl -s -o $w/r.zip --cacert " + o.caFile;
    for (const auto& c : o.connectTo) cmd += " --connect-to " + c;
    cmd += " https://dl.zorvent.app/r.zip; unzip -q $w/r.zip -d $w/x;";
    // The old backup goes first, because cp -a into an existing folder would nest the copy inside
    // it. The trailing /. copies the release's contents rather than the folder itself.
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const std::string b = dir / ("shb" + std::to_string(t));
      cmd += " rm -rf " + b + "; cp -a " + targets[t] + " " + b +
             "; cp -a $w/x/zorvent-extension/. " + targets[t] + "/;";
    }
    cmd += " rm -rf $w";
    start = Clock::now();
    if (sh(cmd) != 0) {
      std::fprintf(stderr, "shell pipeline failed\n");
      std::exit(1);
    }
    theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    // The same work made durable: the pipeline then flushes what it wrote.
    targets = freshTargets(dir / "shell");
    // sync -f flushes the whole file system that holds the folder, so other pending writes there
    // count in this time as well.
    std::string syncCmd = cmd + "; sync -f " + dir / "shell";
    start = Clock::now();
    if (sh(syncCmd) != 0) {
      std::fprintf(stderr, "shell pipeline with sync failed\n");
      std::exit(1);
    }
    synced.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const double a = bench::Median(ours), b = bench::Median(theirs), c = bench::Median(synced);
  std::printf("%zu MiB release, 500 files, 4 targets, median of 5\n", mib);
  // A ratio below 1 means UpdateAll was faster: 0.5 s against 1.0 s prints 0.50.
  std::printf(
      "  UpdateAll:              %.3f s\n  shell pipeline:         %.3f s (ratio %.2f)\n"
      "  shell pipeline + sync:  %.3f s (ratio %.2f)\n",
      a, b, a / b, c, a / c);
  std::printf("  peak memory rise during UpdateAll: %.1f MiB (worst of 5)\n",
              double(rise) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {20, 100};
  for (auto mib : sizes) bench(mib);
  return 0;
}
