/*
 * Exercises the file helpers against a real temporary folder: reading, creating nested folders and
 * replacing a file as a whole. The replacement takes a function that supplies the new content, and
 * neither success nor failure may leave the ".tmp" neighbour behind.
 */
#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/tempdir.h"

namespace zorvent::file {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(File, ReadReportsMissingFiles) {
  TempDir dir;
  auto r = Read(dir / "nope");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().isNotExist());
  // The explicit length keeps the zero byte; without it the string would end after "a".
  WriteFile(dir / "f", std::string("a\0b", 3));
  EXPECT_EQ(*Read(dir / "f"), std::string("a\0b", 3));
}

TEST(File, MkdirAllMakesParentsAndRefusesFiles) {
  TempDir dir;
  ASSERT_TRUE(MkdirAll(dir / "a/b/c").ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // An existing folder counts as success, so callers may repeat the call.
  EXPECT_TRUE(MkdirAll(dir / "a/b").ok());
  WriteFile(dir / "file", "x");
  EXPECT_FALSE(MkdirAll(dir / "file/sub").ok());
}

TEST(File, ReplaceAtomicLeavesOneWholeFileAndNoTemporary) {
  TempDir dir;
  const std::string p = dir / "f.json";
  ASSERT_TRUE(ReplaceAtomic(p, [] { return std::string("first\n"); }).ok());
  ASSERT_TRUE(ReplaceAtomic(p, [] { return std::string("second\n"); }).ok());
  EXPECT_EQ(ReadFile(p), "second\n");
  EXPECT_FALSE(Exists(p + ".tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(File, ReplaceAtomicFailureKeepsTheOldFile) {
  TempDir dir;
  const std::string p = dir / "target";
  ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);  // a folder cannot be renamed over by a file
  // Content inside the folder shows that the failed replacement left the target untouched.
  WriteFile(p + "/keep", "k");
  auto r = ReplaceAtomic(p, [] { return std::string("new"); });
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(ReadFile(p + "/keep"), "k");
  EXPECT_FALSE(Exists(p + ".tmp"));
  // A missing parent folder is an error and must not be created on the way.
  EXPECT_FALSE(ReplaceAtomic(dir / "missing/f", [] { return std::string("x"); }).ok());
  EXPECT_FALSE(Exists(dir / "missing"));
}

}  // namespace
}  // namespace zorvent::file
