// Downloads a 50 MiB archive from the loopback HTTPS server with
// DownloadLimit, five times, and the same file with the curl command-line
// tool, five times, side by side. Prints the median wall times, their ratio
// and how far the process's peak memory rose above its size before each
// download of ours (the body is streamed, so the rise should stay small).
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "apply/download.h"
#include "measure.h"
#include "support/https_server.h"
#include "support/signer.h"
#include "support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main() {
  using namespace zorvent;
  testing::HttpsServer server;
  testing::TempDir dir;
  const std::string body(apply::kDownloadLimit, 'b');
  const std::string digest = testing::Sha256Hex(body);
  // Served from the one copy, without another copy per request.
  server.On("dl.zorvent.app", "/bench.zip",
            [&body](const httplib::Request&, httplib::Response& res) {
              res.set_content_provider(
                  body.size(), "application/zip",
                  [&body](size_t offset, size_t length, httplib::DataSink& sink) {
                    sink.write(body.data() + offset, std::min<size_t>(length, 1 << 16));
                    return true;
                  });
            });
  const auto options = server.Options();
  auto client = manifest::NewClient(options);
  const std::string url = "https://dl.zorvent.app/bench.zip";
  const std::string dest = dir / "bench.zip";

  std::vector<double> ours, theirs;
  long worstRise = 0;
  for (int round = 0; round < 5; ++round) {
    bench::ResetPeak();
    const long before = bench::StatusKiB("VmRSS:");
    auto start = Clock::now();
    auto r = apply::Download(Context(), *client, url, digest, dest, {}, {}, file::OS());
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!r.ok()) {
      std::fprintf(stderr, "download failed: %s\n", r.error().text().c_str());
      return 1;
    }
    worstRise = std::max(worstRise, bench::StatusKiB("VmHWM:") - before);

    std::vector<std::string> args{"curl", "-s", "-o", dir / "curl.zip", "--cacert", options.caFile};
    for (const auto& c : options.connectTo) {
      args.push_back("--connect-to");  // the same HOST:PORT:HOST:PORT form
      args.push_back(c);
    }
    args.push_back(url);
    start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("curl", argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
  }
  const double a = bench::Median(ours), b = bench::Median(theirs);
  std::printf("50 MiB over loopback TLS, median of 5\n");
  std::printf("  DownloadLimit: %.3f s\n  curl -s -o:    %.3f s\n  ratio:         %.2f\n", a, b,
              a / b);
  std::printf("  peak memory rise during our download: %.1f MiB (worst of 5)\n",
              double(worstRise) / 1024.0);
  return 0;
}
