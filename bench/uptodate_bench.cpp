// An up-to-date run of the real updater: 4 folders already hold the offered
// version, so a run fetches the signed manifest, finds nothing to do and
// stamps each folder. Ours against another build of the updater (built with
// the same test key), alternating run by run (each first in every other round), side by side in one
// process. Also counts the requests each run makes.
//   uptodate_bench <other updater> [runs]      (default: 20 runs each)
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
  if (argc < 2) {
    std::fprintf(stderr, "usage: uptodate_bench <other updater> [runs]\n");
    return 2;
  }
  const std::string other = argv[1];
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
    bench::Home home;
    std::vector<double> times;
    std::size_t requests = 0;
  };
  std::vector<Side> sides;
  sides.push_back({"ours", ZORVENT_E2E_EXE, bench::PlantHome(scratch / "ours", files), {}});
  sides.push_back({"other", other, bench::PlantHome(scratch / "other", files), {}});
  for (int round = -1; round < runs; ++round) {  // round -1 warms both up
    // Each goes first in every other round.
    for (int i = 0; i < 2; ++i) {
      Side& s = sides[std::size_t(round & 1) ^ std::size_t(i)];
      const std::size_t before = release.server.Seen().size();
      const auto t0 = Clock::now();
      const int code = bench::Finish(bench::Start(s.exe, s.home.home, {}));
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
  const double a = bench::Median(sides[0].times), b = bench::Median(sides[1].times);
  std::printf("up-to-date run, %d folders, median of %d\n", bench::kFolders, runs);
  std::printf("  ours:  %.4f s, %.1f requests per run\n", a, double(sides[0].requests) / runs);
  std::printf("  other: %.4f s, %.1f requests per run (ratio %.2f)\n", b,
              double(sides[1].requests) / runs, a / b);
  return 0;
}
