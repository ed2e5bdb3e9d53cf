// Appends to the update log or rewrites a status file in a loop, so that tests
// can run several real processes against the same files at once.
//   zorvent_writer log <data folder> <tag> <count>
//   zorvent_writer status <folder> <tag> <count>
//   zorvent_writer lock <data folder> <start file> <others>
//     says it is ready (<start file>.ready.<pid>), waits for the start file,
//     tries the run lock and says it has tried (<start file>.tried.<pid>);
//     the run that holds it keeps it until the <others> have all tried (at
//     most 60 s), then releases it;
//     exits 0 when it held the lock, 3 when another run held it.
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "base/file.h"
#include "base/platform/process.h"
#include "state/lock.h"
#include "state/log.h"
#include "state/status.h"

namespace {

void say(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
}

// How many runs have said they tried.
int tried(const std::string& start) {
  const std::filesystem::path p(start);
  const std::string prefix = p.filename().string() + ".tried.";
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(p.parent_path(), ec)) {
    n += e.path().filename().string().rfind(prefix, 0) == 0;
  }
  return n;
}

int holdLock(const std::string& data, const std::string& start, int others) {
  // Ready: the test starts every run at once only when all of them wait.
  const std::string me = std::to_string(::getpid());
  say(start + ".ready." + me);
  struct stat st {};
  while (::stat(start.c_str(), &st) != 0) std::this_thread::yield();
  auto lock = zorvent::state::Lock(
      data, [] { return std::chrono::system_clock::now(); }, zorvent::file::OS(),
      zorvent::process::Alive);
  say(start + ".tried." + me);
  if (!lock.ok()) return lock.error().is(zorvent::Kind::Locked) ? 3 : 1;
  // Held until every other run has made its attempt, however slow it is.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (tried(start) < others + 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return (*lock)().ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "lock") {
    return holdLock(argv[2], argv[3], std::atoi(argv[4]));
  }
  if (argc != 5) {
    std::cerr << "usage: zorvent_writer log|status <folder> <tag> <count>\n";
    return 2;
  }
  const std::string mode = argv[1], dir = argv[2], tag = argv[3];
  const int count = std::atoi(argv[4]);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    if (mode == "log") {
      if (!zorvent::state::AppendLog(dir, tag + " " + std::to_string(i),
                                     std::chrono::system_clock::now(), zorvent::file::OS())
               .ok())
        ++failures;
    } else {
      zorvent::state::Status s;
      s.Schema = 1;
      s.LastResult = tag;
      s.ExtVersion = std::to_string(i);
      // A long field makes a torn write easy to see.
      s.UpdaterVersion = std::string(4096, tag.empty() ? 'x' : tag[0]);
      if (!zorvent::state::WriteStatus(dir, s, zorvent::file::OS()).ok()) ++failures;
    }
  }
  if (failures > 0) std::cerr << failures << " writes failed\n";
  return failures == 0 ? 0 : 1;
}
