// Backs up and overwrites one extension folder, saying on standard output
// when each step starts and after each file it wrote, so that a test can kill
// it after a counted number of files.
//   zorvent_engine update <release root> <target> <data folder>
#include <cstdio>
#include <string>

#include "apply/copy.h"

namespace {

// The platform's writer, telling the test after each whole file.
class TellingFS : public zorvent::apply::FS {
 public:
  zorvent::Result<void> WriteFile(const std::string& path, std::string_view data,
                                  unsigned perm) override {
    auto r = zorvent::apply::OSFS().WriteFile(path, data, perm);
    std::printf("wrote\n");
    std::fflush(stdout);
    return r;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "update") {
    std::fprintf(stderr, "usage: zorvent_engine update <release root> <target> <data folder>\n");
    return 2;
  }
  const std::string release = argv[2], target = argv[3], data = argv[4];
  std::printf("backup\n");
  std::fflush(stdout);
  TellingFS writer;
  if (!zorvent::apply::Backup(target, zorvent::apply::BackupDir(data, target), &writer).ok()) {
    return 1;
  }
  std::printf("overwrite\n");
  std::fflush(stdout);
  if (!zorvent::apply::Overwrite(release, target, &writer).ok()) return 1;
  std::printf("done\n");
  return 0;
}
