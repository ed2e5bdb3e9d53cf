// An up-to-date run of the real updater: 4 folders already hold the offered
// version, so a run fetches the signed manifest, finds nothing to do and
// stamps each folder. Ours (linked against the system's libraries, and linked
// self-contained as the release is) against one curl process fetching the same two
// URLs (the floor for any run that checks), and against another build of the
// updater (built with the same test key) when one is named; in turns, each
// side first in its share of the rounds, side by side in one process. Also
// counts the requests each run makes.
//   uptodate_bench [other updater|-] [runs]      (default: 20 runs each)
// Needs root: it runs inside the private namespaces of the end-to-end tests.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "measure.h"
#include "support/release.h"
#include "support/tempdir.h"
#include "world.h"

int main(int argc, char** argv) {
  using namespace zorvent;
  using Clock = std::chrono::steady_clock;
  const std::string other = argc > 1 ? argv[1] : "-";
  const int runs = argc > 2 ? std::stoi(argv[2]) : 20;
  e2e::Setup();
  if (e2e::Unavailable()) {
    std::fprintf(stderr, "uptodate_bench: %s\n", e2e::Unavailable()->c_str());
    return 2;
  }
  const testing::Files files = testing::ExtensionFiles("2.0");
  testing::ReleaseServer release(e2e::PKI(), 443, ZORVENT_E2E_KEY);
  release.Publish("2.0", files);
  testing::TempDir scratch;
  ::chmod(scratch.path().c_str(), 0755);

  struct Side {
    const char* name;
    std::string exe;
    std::vector<std::string> args;
    bench::Home home;
    std::vector<double> times;
    std::size_t requests = 0;
  };
  std::vector<Side> sides;
  sides.push_back({"ours", ZORVENT_E2E_EXE, {}, bench::PlantHome(scratch / "ours", files), {}});
  // The same sources linked as make dist links them.
  sides.push_back(
      {"static", ZORVENT_E2E_STATIC_EXE, {}, bench::PlantHome(scratch / "static", files), {}});
  const std::string url = "https://zorvent.app/downloads/latest.json";
  sides.push_back({"curl",
                   "/usr/bin/curl",
                   {"-s", "-f", "-o", "/dev/null", "-o", "/dev/null", url, url + ".sig"},
                   bench::PlantHome(scratch / "curl", files),
                   {}});
  if (other != "-") {
    sides.push_back({"other", other, {}, bench::PlantHome(scratch / "other", files), {}});
  }
  const std::size_t n = sides.size();
  for (int round = -1; round < runs; ++round) {  // round -1 warms every side up
    // Each goes first in its share of the rounds.
    for (std::size_t i = 0; i < n; ++i) {
      Side& s = sides[(std::size_t(round + 1) + i) % n];
      const std::size_t before = release.server.Seen().size();
      const auto t0 = Clock::now();
      const int code = bench::Finish(bench::Start(s.exe, s.home.home, s.args));
      const double took = std::chrono::duration<double>(Clock::now() - t0).count();
      if (code != 0) {
        std::fprintf(stderr, "uptodate_bench: %s ended with %d\n", s.name, code);
        return 1;
      }
      if (round < 0) continue;
      s.times.push_back(took);
      s.requests += release.server.Seen().size() - before;
    }
  }
  const double ours = bench::Median(sides[0].times);
  std::printf("up-to-date run, %d folders, median of %d\n", bench::kFolders, runs);
  for (const Side& s : sides) {
    const double t = bench::Median(s.times);
    std::printf("  %-6s %.4f s, %.1f requests per run, ours / this %.2f\n", s.name, t,
                double(s.requests) / runs, ours / t);
  }
  return 0;
}
