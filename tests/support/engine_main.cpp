// Backs up and overwrites one extension folder, saying on standard output
// when each step starts and after each file it wrote, so that a test can kill
// it after a counted number of files.
//   zorvent_engine update <release root> <target> <data folder>
//     Backup and Overwrite, each file told;
//   zorvent_engine apply <release root> <target> <data folder>
//     the engine's ApplyOne, the target's files told;
//   zorvent_engine rollback <target> <data folder>
//     Rollback, the restored files told.
#include <cstdio>
#include <string>

#include "apply/apply.h"
#include "apply/copy.h"
#include "consts/consts.h"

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
  std::fprintf(stderr,
               "usage: zorvent_engine update|apply <release root> <target> <data folder>\n"
               "       zorvent_engine rollback <target> <data folder>\n");
  return 2;
}
