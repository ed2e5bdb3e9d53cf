// Where an up-to-date run's milliseconds go, side by side with one curl process
// fetching the same two documents. Each run is watched from outside with
// inotify (the process is not traced, so it keeps its own pace): the opens of
// the profiles' preferences, of the CA bundle and of the folders' manifests,
// the status files' temporary copies appearing and being renamed into place,
// and the update log renamed into place. The phases between those events:
//   start-up      start until the first preferences file is opened
//   profiles      the first preferences file opened until the last
//   to TLS        the last one until the CA bundle is opened (resolving,
//                 connecting)
//   documents     the CA bundle opened until the first folder's manifest is
//                 read (the bundle, the handshake, both documents, the check)
//   decide        until the first status file's temporary copy appears
//   status        until the last status file is renamed into place (the four
//                 writes and their flushes)
//   log           until the update log is renamed into place
//   exit          until the process has ended
// For curl: start-up is its start until the CA bundle is opened, documents
// the rest. Medians of each phase, in milliseconds.
//   uptodate_phases [runs]      (default: 20 runs each)
// Needs root: it runs inside the private namespaces of the end-to-end tests.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measure.h"
#include "support/release.h"
#include "support/tempdir.h"
#include "world.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Event { Preferences, Bundle, Manifest, StatusTemp, StatusPlaced, LogPlaced };

struct Seen {
  Clock::time_point at;
  Event what;
};

// Watches paths with inotify on a thread of its own, which the destructor
// stops and joins; records each event of interest with the time it was read.
class Watcher {
 public:
  Watcher() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] { loop(); });
  }
  ~Watcher() {
    const std::uint64_t one = 1;
    if (::write(stop_, &one, sizeof one) < 0) std::perror("uptodate_phases: eventfd");
    thread_.join();
    ::close(fd_);
    ::close(stop_);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // A folder whose entries are watched: opened, created, renamed into.
  void Folder(const std::string& path) {
    const int wd = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CREATE | IN_MOVED_TO);
    if (wd < 0) std::perror(("uptodate_phases: watch " + path).c_str());
  }
  // A file whose opens are watched.
  void Opens(const std::string& path) {
    const int wd = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    if (wd < 0) std::perror(("uptodate_phases: watch " + path).c_str());
    std::lock_guard<std::mutex> lock(mu_);
    bundle_ = wd;
  }
  // The events since the last call.
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Seen> out;
    out.swap(seen_);
    return out;
  }

 private:
  void loop() {
    alignas(inotify_event) char buf[16384];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[1].revents & POLLIN) != 0) return;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      const auto at = Clock::now();
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
        off += ssize_t(sizeof(inotify_event) + e->len);
        const std::string name = e->len > 0 ? e->name : "";
        if (e->wd == bundle_) {
          seen_.push_back({at, Event::Bundle});
        } else if ((e->mask & IN_OPEN) != 0 && name == "Preferences") {
          seen_.push_back({at, Event::Preferences});
        } else if ((e->mask & IN_OPEN) != 0 && name == "manifest.json") {
          seen_.push_back({at, Event::Manifest});
        } else if ((e->mask & IN_CREATE) != 0 && name == "zorvent-updater.json.tmp") {
          seen_.push_back({at, Event::StatusTemp});
        } else if ((e->mask & IN_MOVED_TO) != 0 && name == "zorvent-updater.json") {
          seen_.push_back({at, Event::StatusPlaced});
        } else if ((e->mask & IN_MOVED_TO) != 0 && name == "update.log") {
          seen_.push_back({at, Event::LogPlaced});
        }
      }
    }
  }

  int fd_;
  int stop_;
  int bundle_ = -1;
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

const char* const kPhases[] = {"start-up", "profiles", "to TLS", "documents",
                               "decide",   "status",   "log",    "exit"};
constexpr int kPhaseCount = 8;

// The first and the last time of an event; false when it was not seen.
bool Span(const std::vector<Seen>& seen, Event what, Clock::time_point& first,
          Clock::time_point& last) {
  bool any = false;
  for (const Seen& s : seen) {
    if (s.what != what) continue;
    if (!any) first = s.at;
    last = s.at;
    any = true;
  }
  return any;
}

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorvent;
  const int runs = argc > 1 ? std::stoi(argv[1]) : 20;
  e2e::Setup();
  if (e2e::Unavailable()) {
    std::fprintf(stderr, "uptodate_phases: %s\n", e2e::Unavailable()->c_str());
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
    std::vector<std::vector<double>> phases = std::vector<std::vector<double>>(kPhaseCount);
    std::vector<double> total;
    bool updater = true;
  };
  std::vector<Side> sides;
  sides.push_back({"ours", ZORVENT_E2E_EXE, {}, bench::PlantHome(scratch / "ours", files)});
  sides.push_back(
      {"static", ZORVENT_E2E_STATIC_EXE, {}, bench::PlantHome(scratch / "static", files)});
  const std::string url = "https://zorvent.app/downloads/latest.json";
  sides.push_back({"curl",
                   "/usr/bin/curl",
                   {"-s", "-f", "-o", "/dev/null", "-o", "/dev/null", url, url + ".sig"},
                   bench::PlantHome(scratch / "curl", files)});
  sides.back().updater = false;

  Watcher watcher;
  watcher.Opens("/etc/ssl/certs/ca-certificates.crt");
  const std::size_t n = sides.size();
  for (int round = -1; round < runs; ++round) {  // round -1 warms every side up
    for (std::size_t i = 0; i < n; ++i) {
      Side& s = sides[(std::size_t(round + 1) + i) % n];
      watcher.Take();
      const auto t0 = Clock::now();
      const int code = bench::Finish(bench::Start(s.exe, s.home.home, s.args));
      const auto end = Clock::now();
      if (code != 0) {
        std::fprintf(stderr, "uptodate_phases: %s ended with %d\n", s.name, code);
        return 1;
      }
      // The watcher reads its events a little after they happen: wait for it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::vector<Seen> seen = watcher.Take();
      if (round < 0) {
        // The data folder exists after the first run: watch it from now on.
        if (s.updater) {
          for (const std::string& p : {std::string("Default"), std::string("Profile 1"),
                                       std::string("Profile 2"), std::string("Profile 3")}) {
            watcher.Folder(s.home.home + "/.config/google-chrome/" + p);
          }
          for (const std::string& f : s.home.folders) watcher.Folder(f);
          watcher.Folder(s.home.data());
        }
        continue;
      }
      s.total.push_back(Ms(t0, end));
      Clock::time_point bundle, bundleLast;
      if (!Span(seen, Event::Bundle, bundle, bundleLast)) {
        std::fprintf(stderr, "uptodate_phases: %s: the CA bundle was not opened\n", s.name);
        return 1;
      }
      if (!s.updater) {
        s.phases[0].push_back(Ms(t0, bundle));
        s.phases[3].push_back(Ms(bundle, end));
        continue;
      }
      Clock::time_point p0, p1, m0, m1, t, tl, st0, st1, l0, l1;
      if (!Span(seen, Event::Preferences, p0, p1) || !Span(seen, Event::Manifest, m0, m1) ||
          !Span(seen, Event::StatusTemp, t, tl) || !Span(seen, Event::StatusPlaced, st0, st1) ||
          !Span(seen, Event::LogPlaced, l0, l1)) {
        std::fprintf(stderr, "uptodate_phases: %s: an event was not seen\n", s.name);
        return 1;
      }
      const Clock::time_point marks[] = {t0, p0, p1, bundle, m0, t, st1, l1, end};
      for (int k = 0; k < kPhaseCount; ++k) s.phases[k].push_back(Ms(marks[k], marks[k + 1]));
    }
  }
  std::printf("up-to-date run, %d folders, medians of %d runs, ms\n", bench::kFolders, runs);
  std::printf("  %-10s", "phase");
  for (const Side& s : sides) std::printf(" %8s", s.name);
  std::printf("\n");
  for (int k = 0; k < kPhaseCount; ++k) {
    std::printf("  %-10s", kPhases[k]);
    for (const Side& s : sides) {
      if (s.phases[k].empty()) {
        std::printf(" %8s", "-");
      } else {
        std::printf(" %8.2f", bench::Median(s.phases[k]));
      }
    }
    std::printf("\n");
  }
  std::printf("  %-10s", "whole run");
  for (const Side& s : sides) std::printf(" %8.2f", bench::Median(s.total));
  std::printf("\n");
  return 0;
}
