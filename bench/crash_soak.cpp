// Crash soak: the real updater, killed with SIGKILL at a random instant of a
// manual update of 4 extension folders from a release of about 500 files,
// then run again in the background and, in half of the trials, asked to roll
// back. After each trial every folder must hold the new version (or the old
// one after the rollback) byte for byte, the backup must hold the old version
// byte for byte, and nothing may be left half-done in the data folder.
//   crash_soak [trials] [seed]      (default: 100 trials, a random seed)
// Needs root: it runs inside the private namespaces of the end-to-end tests,
// with the release server on 127.0.0.1:443 under the production host names.
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apply/copy.h"
#include "e2e/namespace.h"
#include "measure.h"
#include "support/release.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "world.h"

namespace {

using namespace zorvent;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// About 500 files in nested folders; the two versions share most names, and
// each has some the other lacks.
testing::Files version(const std::string& v, int files, std::mt19937& rng) {
  testing::Files f = testing::ExtensionFiles(v);
  for (int i = 0; i < files; ++i) {
    std::string data(1024 + rng() % 8192, '\0');
    for (auto& c : data) c = char('a' + rng() % 26);
    f["js/d" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".js"] = data + v;
  }
  return f;
}

// What the data folder must not hold once a run has finished.
std::vector<std::string> leftovers(const std::string& data) {
  std::vector<std::string> out;
  for (const char* p : {"/work", "/journal", "/updater.lock"}) {
    if (fs::exists(data + p)) out.push_back(data + p);
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data + "/backup", ec)) {
    if (e.path().extension() == ".new") out.push_back(e.path());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::stoi(argv[1]) : 100;
  const unsigned seed = argc > 2 ? unsigned(std::stoul(argv[2])) : std::random_device{}();
  e2e::Setup();
  if (e2e::Unavailable()) {
    std::fprintf(stderr, "crash_soak: %s\n", e2e::Unavailable()->c_str());
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::mt19937 rng(seed);
  const testing::Files oldFiles = version("1.0", 480, rng), newFiles = version("2.0", 500, rng);
  testing::ReleaseServer release(e2e::PKI(), 443, ZORVENT_E2E_KEY);
  release.Publish("2.0", newFiles);
  testing::TempDir scratch;
  ::chmod(scratch.path().c_str(), 0755);

  // How long an uninterrupted update takes: the kill lands anywhere in it.
  std::vector<double> full;
  for (int i = 0; i < 3; ++i) {
    const bench::Home h = bench::PlantHome(scratch / ("calibrate" + std::to_string(i)), oldFiles);
    const auto t0 = Clock::now();
    if (bench::Finish(bench::Start(ZORVENT_E2E_EXE, h.home, {})) != 0) {
      std::fprintf(stderr, "crash_soak: an uninterrupted update failed\n");
      return 1;
    }
    full.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    for (const auto& f : h.folders) {
      if (testing::ContentsWithoutStatus(f) != newFiles) {
        std::fprintf(stderr, "crash_soak: an uninterrupted update left %s wrong\n", f.c_str());
        return 1;
      }
    }
  }
  const double span = bench::Median(full);
  std::printf("seed %u; an uninterrupted update of %d folders takes %.3f s\n", seed,
              bench::kFolders, span);

  int unrecoverable = 0, lost = 0, killed = 0, rolledBack = 0;
  std::uniform_real_distribution<double> when(0.0, span);
  for (int trial = 0; trial < trials; ++trial) {
    const std::string root = scratch / ("trial" + std::to_string(trial));
    const bench::Home h = bench::PlantHome(root, oldFiles);
    const auto delay = std::chrono::duration<double>(when(rng));
    const pid_t pid = bench::Start(ZORVENT_E2E_EXE, h.home, {});
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    killed += WIFSIGNALED(status) ? 1 : 0;

    // The next background run recovers what the kill left and updates.
    bool bad = bench::Finish(bench::Start(ZORVENT_E2E_EXE, h.home, {"--background"})) != 0;
    for (const auto& f : h.folders) bad |= testing::ContentsWithoutStatus(f) != newFiles;
    bool gone = false;
    for (const auto& f : h.folders) {
      gone |= testing::ContentsWithoutStatus(apply::BackupDir(h.data(), f)) != oldFiles;
    }
    if (trial % 2 == 1) {
      ++rolledBack;
      const bool back = bench::Finish(bench::Start(ZORVENT_E2E_EXE, h.home, {"--rollback"})) == 0;
      bool restored = back;
      for (const auto& f : h.folders) restored &= testing::ContentsWithoutStatus(f) == oldFiles;
      gone |= !restored;
    }
    const auto left = leftovers(h.data());
    bad |= !left.empty();
    if (bad || gone) {
      std::fprintf(stderr, "trial %d (kill after %.3f s): %s%s%s\n", trial, delay.count(),
                   bad ? "not recovered " : "", gone ? "backup lost " : "",
                   left.empty() ? "" : ("left " + left.front()).c_str());
    }
    unrecoverable += bad ? 1 : 0;
    lost += gone ? 1 : 0;
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::printf("%d killed mid-run, %d rolled back after the recovery\n", killed, rolledBack);
  std::printf("%d trials, %d unrecoverable, %d backups lost\n", trials, unrecoverable, lost);
  return unrecoverable == 0 && lost == 0 ? 0 : 1;
}
