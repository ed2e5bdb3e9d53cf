// Backs up and overwrites one extension folder, saying on standard output
// when each step starts and after each file it wrote, so that a test can kill
// it after a counted number of files.
//   zorvent_engine update <release root> <target> <data folder>
//     Backup and Overwrite, each file told;
//   zorvent_engine apply <release root> <target> <data folder>
//     the engine's ApplyOne, the target's files told;
//   zorvent_engine rollback <target> <data folder>
//     Rollback, the restored files told;
//   zorvent_engine run <seed> <stop at> <home> [rollback]
//     a whole run (run::Run, --dir <home>/ext) against a release server of its
//     own offering ExtensionFiles("2.0"), with the shipped lanes in the order
//     the seed draws; it stops for good at its stop-at-th change of a file
//     (counting from 1), saying "stopped <operation> <path>", for the test to
//     kill it there; with 0 it runs to its end and says "ops <count> code <code>".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "apply/apply.h"
#include "apply/copy.h"
#include "apply/files.h"
#include "base/lanes.h"
#include "consts/consts.h"
#include "run/run.h"
#include "support/release.h"

namespace {

// The platform's operations, telling the test after each whole file written
// below `under` (everywhere when empty).
class TellingFS : public zorvent::file::SystemOps {
 public:
  zorvent::Result<void> WriteFile(const std::string& path, std::string_view data,
                                  unsigned perm) override {
    auto r = SystemOps::WriteFile(path, data, perm);
    if (path.rfind(under, 0) == 0) {
      std::printf("wrote\n");
      std::fflush(stdout);
    }
    return r;
  }
  std::string under;
};

// The platform's operations, counting every change of a file (the operations
// that FailingFS counts without its reads) and stopping the process for good
// at the stop-at-th: before a rename, removal, link, flush or new folder; half
// way through a whole-file write (the first half written); before a streamed
// write; inside a replace, with its temporary file open and empty. Flushes
// are counted but not made: what a killed process wrote is in the system's
// cache all the same (the flushes are for power losses, and each one waits
// for the disk that the whole suite shares).
class StoppingFS : public zorvent::file::SystemOps {
 public:
  explicit StoppingFS(long stopAt) : stopAt_(stopAt) {
    flushLanes = 1;  // the n-th operation is the same one in every run
  }
  long count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }

  zorvent::Result<zorvent::file::Handle> Open(const std::string& p,
                                              zorvent::file::How how) override {
    if (how.access == zorvent::file::Access::Read) return SystemOps::Open(p, how);
    stopAt("open", p);
    auto h = SystemOps::Open(p, how);
    if (h.ok()) {
      h->SetGate([this, p](std::string_view op) -> std::optional<zorvent::Error> {
        stopAt(op == "write" ? "stream-write" : "stream-sync", p);
        return std::nullopt;
      });
    }
    return h;
  }
  zorvent::Result<void> WriteFile(const std::string& p, std::string_view data,
                                  unsigned perm) override {
    if (reached()) {
      (void)SystemOps::WriteFile(p, data.substr(0, data.size() / 2), perm);
      stop("write", p);
    }
    return SystemOps::WriteFile(p, data, perm);
  }
  zorvent::Result<void> Chmod(const std::string& p, unsigned mode) override {
    stopAt("chmod", p);
    return SystemOps::Chmod(p, mode);
  }
  zorvent::Result<void> MkdirAll(const std::string& p, unsigned mode) override {
    stopAt("mkdir", p);
    return SystemOps::MkdirAll(p, mode);
  }
  zorvent::Result<void> Rename(const std::string& from, const std::string& to) override {
    stopAt("rename", from);
    return SystemOps::Rename(from, to);
  }
  zorvent::Result<void> Link(const std::string& from, const std::string& to) override {
    stopAt("link", from);
    return SystemOps::Link(from, to);
  }
  zorvent::Result<void> Symlink(const std::string& to, const std::string& p) override {
    stopAt("symlink", p);
    return SystemOps::Symlink(to, p);
  }
  zorvent::Result<void> Remove(const std::string& p) override {
    stopAt("remove", p);
    return SystemOps::Remove(p);
  }
  zorvent::Result<void> RemoveAll(const std::string& p) override {
    stopAt("remove-all", p);
    return SystemOps::RemoveAll(p);
  }
  zorvent::Result<void> SyncFile(const std::string& p) override {
    stopAt("sync", p);
    return zorvent::Ok();
  }
  zorvent::Result<void> SyncDir(const std::string& p) override {
    stopAt("sync-dir", p);
    return zorvent::Ok();
  }
  zorvent::Result<void> SyncTree(const std::string& root,
                                 const std::vector<std::string>& files) override {
    stopAt("sync-tree", root);
    (void)files;
    return zorvent::Ok();
  }
  zorvent::Result<void> Replace(const std::string& p, const std::function<std::string()>& compose,
                                unsigned mode) override {
    return SystemOps::Replace(
        p,
        [&] {
          stopAt("replace", p);
          return compose();
        },
        mode);
  }

 private:
  bool reached() {
    std::lock_guard<std::mutex> lock(mu_);
    // Once one thread stopped the process, nothing more changes.
    while (stopped_) ::pause();
    if (++count_ != stopAt_) return false;
    stopped_ = true;
    return true;
  }
  void stopAt(const char* op, const std::string& p) {
    if (reached()) stop(op, p);
  }
  [[noreturn]] void stop(const char* op, const std::string& p) {
    std::printf("stopped %s %s\n", op, p.c_str());
    std::fflush(stdout);
    for (;;) ::pause();
  }

  long stopAt_;
  std::mutex mu_;
  long count_ = 0;
  bool stopped_ = false;
};

// A whole run in <home>, killed by the test where it stops.
int wholeRun(std::uint64_t seed, long stopAt, const std::string& home, bool rollback) {
  zorvent::testing::ReleaseServer release;
  release.Publish("2.0", zorvent::testing::ExtensionFiles("2.0"));
  StoppingFS files(stopAt);
  zorvent::lanes::Seeded order(seed);
  zorvent::manifest::ClientOptions o = release.server.Options();
  o.sleep = [](std::chrono::milliseconds) {};
  zorvent::run::Deps d;
  d.HTTP = zorvent::manifest::NewClient(o);
  d.Lang = zorvent::ui::Lang::En;
  d.OS = "linux";
  d.Home = home;
  d.Getenv = [](std::string_view) { return std::string(); };
  d.Sleep = [](std::chrono::nanoseconds) {};
  d.Now = [] { return std::chrono::system_clock::now(); };
  d.Keys = release.Keys();
  d.Files = &files;
  d.Lanes = zorvent::apply::kLanes;
  d.Executor = &order;
  const int code = zorvent::run::Run(zorvent::Context(),
                                     {.Rollback = rollback, .Dir = home + "/ext"}, std::move(d));
  std::printf("ops %ld code %d\n", files.count(), code);
  std::fflush(stdout);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  TellingFS writer;
  if (mode == "update" && argc == 5) {
    const std::string release = argv[2], target = argv[3], data = argv[4];
    std::printf("backup\n");
    std::fflush(stdout);
    if (!zorvent::apply::Backup(target, zorvent::apply::BackupDir(data, target), writer).ok()) {
      return 1;
    }
    std::printf("overwrite\n");
    std::fflush(stdout);
    if (!zorvent::apply::Overwrite(release, target, writer).ok()) return 1;
    std::printf("done\n");
    return 0;
  }
  if (mode == "apply" && argc == 5) {
    // The engine's own step, record of work in progress included; only the
    // target's files are told.
    writer.under = std::string(argv[3]) + "/";
    return zorvent::apply::ApplyOne(argv[2], argv[3], argv[4], zorvent::consts::IdentityFragment(),
                                    writer, "linux", nullptr)
               ? 1
               : 0;
  }
  if (mode == "rollback" && argc == 4) {
    writer.under = std::string(argv[2]) + "/";
    return zorvent::apply::Rollback(argv[2], argv[3], zorvent::consts::IdentityFragment(), writer)
                   .ok()
               ? 0
               : 1;
  }
  if (mode == "run" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "rollback"))) {
    return wholeRun(std::stoull(argv[2]), std::stol(argv[3]), argv[4], argc == 6);
  }
  std::fprintf(stderr,
               "usage: zorvent_engine update|apply <release root> <target> <data folder>\n"
               "       zorvent_engine rollback <target> <data folder>\n"
               "       zorvent_engine run <seed> <stop at> <home> [rollback]\n");
  return 2;
}
