/*
 * Gives tests a temporary folder that can be removed even after they took rights away, and file
 * helpers that report errors as test failures. The destructor restores the owner's rights from the
 * top down, then folder_ removes the tree.
 */
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/path.h"
#include "base/platform/fs.h"

namespace zorvent::testing {
namespace {

// Tests may leave folders without write rights behind; give them back so
// that everything under path can go.
void giveBackRights(const std::string& dir) {
  // NoFollow keeps the walk inside the tree: a link to a folder is not a directory here, so its
  // target keeps its mode.
  auto st = file::Stat(dir, file::Links::NoFollow);
  if (!st.ok() || st->type != file::Type::Directory) return;
  (void)file::Chmod(dir, st->mode | 0700);
  // Listing comes after the chmod, as a folder without read rights could not be listed.
  auto names = file::List(dir);
  if (!names.ok()) return;
  for (const std::string& n : *names) giveBackRights(path::Join({dir, n}));
}

}  // namespace

TempDir::TempDir() {
  if (folder_.error()) ADD_FAILURE() << folder_.error()->text();
}

// The folder itself goes with folder_, after this.
TempDir::~TempDir() {
  if (!path().empty()) giveBackRights(path());
}

std::string TempDir::operator/(std::string_view name) const {
  return path() + path::kSeparator + std::string(name);
}

void WriteFile(const std::string& path, std::string_view content) {
  (void)file::MkdirAll(path::Dir(path));
  // A parent folder that could not be made shows up here as a failed open.
  auto h = file::Handle::Open(path, {file::Access::Write, file::Create::Truncate});
  if (!h.ok()) {
    ADD_FAILURE() << "cannot write " << path << ": " << h.error().text();
    return;
  }
  if (auto w = h->Write(content); !w.ok()) ADD_FAILURE() << w.error().text();
}

std::string ReadFile(const std::string& path) {
  auto got = file::Read(path);
  if (!got.ok()) {
    ADD_FAILURE() << "cannot read " << path << ": " << got.error().text();
    return {};
  }
  return *got;
}

bool Exists(const std::string& path) {
  // A link whose target is gone still counts as existing.
  return file::Stat(path, file::Links::NoFollow).ok();
}

}  // namespace zorvent::testing
