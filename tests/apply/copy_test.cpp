#include "apply/copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "apply/work.h"
#include "base/path.h"
#include "consts/consts.h"
#include "support/events.h"
#include "support/fs.h"
#include "support/matchers.h"
#include "support/tempdir.h"
#include "support/tree.h"

namespace zorvent::apply {
namespace {

using ::zorvent::testing::FailsWith;

using testing::Exists;
using testing::FailingFS;
using testing::ReadFile;
using testing::RecordingFS;
using testing::TempDir;
using testing::WriteFile;

using testing::Contents;
using testing::Files;
using testing::ManifestOf;
using testing::Plant;

// gone-in-new.js and zorvent-updater.json have no counterpart in kNew, so they show what an
// overwrite does with files the release lacks.
const Files kOld = {{"manifest.json", ManifestOf("1.0")},
                    {"background.js", "old background"},
                    {"gone-in-new.js", "only the old version has this"},
                    {"img/icon.png", "old icon"},
                    {"zorvent-updater.json", "{\"schema\":1}\n"}};
// z/last.js sorts after both sw-build.json and manifest.json, so plain path order would not leave
// those two at the end. The files missing from kOld show whether a restore removes what the
// release added.
const Files kNew = {{"manifest.json", ManifestOf("2.0")},
                    {"background.js", "new background"},
                    {"added.js", "new file"},
                    {"img/icon.png", "new icon"},
                    {"sw-build.json", "{}"},
                    {"z/last.js", "sorts after manifest.json"}};

TEST(BackupDir, CleanedPathDigest) {
  // The digest is taken over the cleaned path: a trailing slash, a doubled slash and "x/.." all
  // lead to the same backup folder, while a different target gets its own. Otherwise a rollback
  // given another spelling of the path would miss the backup.
  const std::string a = BackupDir("/data", "/home/u/ext");
  EXPECT_EQ(a, BackupDir("/data", "/home/u/ext/"));
  EXPECT_EQ(a, BackupDir("/data", "/home/u//x/../ext"));
  EXPECT_NE(a, BackupDir("/data", "/home/u/ext2"));
  // The folder name is 16 hex digits, the first 8 bytes of the digest. "/data/backup/" is 13
  // characters long, hence the substr(13) below.
  ASSERT_EQ(a.size(), std::string("/data/backup/").size() + 16);
  EXPECT_EQ(a.rfind("/data/backup/", 0), 0u);
  // The first 16 hex digits of SHA-256("/home/u/ext").
  EXPECT_EQ(a.substr(13), "1cfcf061d18fced1");
}

TEST(RegularFiles, SortedPlainFilesWithoutLinks) {
  TempDir dir;
  // The expected order is by byte value: 'B' comes before 'a', and "a.txt" before "a/z.txt"
  // because '.' is 0x2E and '/' is 0x2F.
  Plant(dir.path(), {{"b.txt", "b"}, {"a/z.txt", "z"}, {"a.txt", "a"}, {"B.txt", "B"}});
  ASSERT_EQ(::symlink("/etc/passwd", (dir / "link").c_str()), 0);
  // Points back at the folder that holds it, so a walk that followed links would enter the same
  // tree again.
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "loop").c_str()), 0);
  auto list = regularFiles(dir.path(), file::OS());
  EXPECT_FALSE(list.err.has_value());
  EXPECT_EQ(list.files, (std::vector<std::string>{"B.txt", "a.txt", "a/z.txt", "b.txt"}));
  EXPECT_TRUE(regularFiles(dir / "loop", file::OS()).files.empty())
      << "a linked root is not entered";
  // A root that does not exist is reported as an error, not passed off as an empty folder.
  EXPECT_TRUE(regularFiles(dir / "missing", file::OS()).err.has_value());
}

TEST(Backup, HoldsExactlyTheTargetsFiles) {
  TempDir dir;
  const std::string target = dir / "ext", backup = dir / "data/backup/x";
  Plant(target, kOld);
  // A file left from an earlier backup must not survive; a later restore would bring it into the
  // target as if it belonged to the old version.
  Plant(backup, {{"stale.js", "from an older backup"}});
  ASSERT_EQ(::symlink("/etc/passwd", (target + "/link").c_str()), 0);
  ASSERT_TRUE(Backup(target, backup, file::OS()).ok());
  EXPECT_EQ(Contents(backup), kOld);
  // The ".new" sibling must be gone after success, leaving just the finished backup under its
  // final name.
  EXPECT_FALSE(Exists(backup + ".new"));
}

TEST(Backup, FailureLeavesThePreviousBackupWhole) {
  TempDir dir;
  // A backup folder deep enough that one long name of the target cannot be
  // copied into it: the copy fails midway, after other files went through.
  std::string backup = dir.path();
  while (backup.size() < 2800) backup += "/" + std::string(250, 'b');
  const std::string target = dir / "ext";
  std::string longRel = "m";
  for (int i = 0; i < 5; ++i) longRel += "/" + std::string(250, 'n');
  longRel += "/deep.js";
  Files files = kOld;
  files[longRel] = "deep";
  Plant(target, files);
  Plant(backup, {{"manifest.json", ManifestOf("0.9")}});

  auto r = Backup(target, backup, file::OS());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("백업 " + longRel + ": ", 0), 0u) << r.error().text();
  EXPECT_EQ(Contents(backup), (Files{{"manifest.json", ManifestOf("0.9")}}));
  // Copied side by side, the same file is told.
  auto wide = StageBackup(target, backup, file::OS(), 4);
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().text().rfind("백업 " + longRel + ": ", 0), 0u) << wide.error().text();
  EXPECT_EQ(Contents(backup), (Files{{"manifest.json", ManifestOf("0.9")}}));
  EXPECT_TRUE(Restore(backup, target, consts::IdentityFragment(), file::OS()).ok())
      << "the previous backup still restores";
}

// One file at a time or side by side, the copy shares with the previous
// backup exactly the files that still hold its bytes, and copies the rest,
// in folders of their own too.
TEST(StageBackup, SharesTheUnchangedFilesWithThePreviousBackup) {
  for (std::size_t lanes : {1, 4}) {
    SCOPED_TRACE(std::to_string(lanes) + " lanes");
    TempDir dir;
    const std::string target = dir / "ext", backup = dir / "data/backup/x";
    Files now = kOld;
    now["background.js"] = "edited";
    now["new/deep/added.js"] = "only in the folder";
    Plant(target, now);
    Plant(backup, kOld);
    ASSERT_TRUE(StageBackup(target, backup, file::OS(), lanes).ok());
    const std::string staged = StagingDir(backup);
    EXPECT_EQ(Contents(staged), now);
    EXPECT_EQ(Contents(backup), kOld);
    auto inode = [](const std::string& p) {
      struct stat st {};
      return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    for (const auto& [rel, content] : now) {
      SCOPED_TRACE(rel);
      EXPECT_EQ(inode(staged + "/" + rel) == inode(backup + "/" + rel),
                rel != "background.js" && rel != "new/deep/added.js");
    }
  }
}

// The staged copy takes the backup's place and the backup it replaces goes
// aside whole, after what an earlier pass left aside was removed; when the
// copy cannot take the place, the old backup is put back.
TEST(SwapBackup, PutsTheOldBackupAsideOrBack) {
  TempDir dir;
  const std::string target = dir / "ext", backup = dir / "data/backup/x";
  Plant(target, kNew);
  Plant(backup, kOld);
  Plant(AsideDir(backup), {{"left.js", "from a pass cut short"}});
  ASSERT_TRUE(StageBackup(target, backup, file::OS()).ok());
  FailingFS failing(2);  // the copy's rename into the backup's place
  failing.only = "rename";
  EXPECT_FALSE(SwapBackup(backup, failing).ok());
  EXPECT_EQ(Contents(backup), kOld);
  EXPECT_EQ(Contents(StagingDir(backup)), kNew);
  EXPECT_FALSE(Exists(AsideDir(backup)));

  ASSERT_TRUE(SwapBackup(backup, file::OS()).ok());
  EXPECT_EQ(Contents(backup), kNew);
  EXPECT_EQ(Contents(AsideDir(backup)), kOld);
  EXPECT_FALSE(Exists(StagingDir(backup)));
  ASSERT_TRUE(Backup(target, backup, file::OS()).ok());
  EXPECT_FALSE(Exists(AsideDir(backup))) << "Backup removes what it replaced";
}

// Whatever is there and however many lanes, nothing is left; a tree that
// could not be removed on its own goes with what holds it.
TEST(RemoveSpread, LeavesNothing) {
  Files deep;
  for (int i = 0; i < 40; ++i) {
    deep["a" + std::to_string(i % 3) + "/b" + std::to_string(i % 5) + "/f" + std::to_string(i)] =
        "x";
  }
  const std::vector<std::pair<const char*, Files>> layouts = {
      {"a tree", deep}, {"one file", {{"only", "x"}}}, {"nothing in it", {}}};
  for (std::size_t lanes : {1, 4}) {
    for (const auto& [name, files] : layouts) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(lanes) + " lanes");
      TempDir dir;
      const std::string root = dir / "work";
      Plant(root, files);
      ASSERT_TRUE(std::filesystem::create_directories(root + "/empty/inside"));
      FailingFS failing(1);  // the first removal below a0 fails
      failing.only = "remove-all";
      failing.under = root + "/a0";
      EXPECT_TRUE(RemoveSpread(root, lanes, failing).ok());
      EXPECT_FALSE(Exists(root));
      EXPECT_TRUE(RemoveSpread(root, lanes, file::OS()).ok()) << "already gone";
    }
  }
}

// Only what holds a root that is still needed stays.
TEST(RemoveAllBut, KeepsWhatHoldsTheRoots) {
  TempDir dir;
  const std::string work = dir / "work";
  Plant(work, {{"list", "l"},
               {"objects/aa", "a"},
               {"t0/zorvent-extension/manifest.json", "m"},
               {"t1/zorvent-extension/x.js", "x"},
               {"t10/other", "o"}});
  RemoveAllBut(work, {work + "/t0/zorvent-extension", work + "/t1"}, 4, file::OS());
  EXPECT_EQ(Contents(work), (Files{{"t0/zorvent-extension/manifest.json", "m"},
                                   {"t1/zorvent-extension/x.js", "x"}}));
}

TEST(Overwrite, WritesBuildAndManifestLastAndDeletesNothing) {
  TempDir dir;
  const std::string target = dir / "ext", release = dir / "release";
  Plant(target, kOld);
  Plant(release, kNew);
  RecordingFS fs;
  ASSERT_TRUE(Overwrite(release, target, fs).ok());
  ASSERT_EQ(fs.written.size(), kNew.size());
  EXPECT_EQ(fs.written[fs.written.size() - 2], target + "/sw-build.json");
  // manifest.json last, written beside and renamed into place whole.
  EXPECT_EQ(fs.written.back(), target + "/manifest.json.zorvent-new");
  EXPECT_FALSE(Exists(target + "/manifest.json.zorvent-new"));
  Files want = kNew;
  want["gone-in-new.js"] = kOld.at("gone-in-new.js");
  want["zorvent-updater.json"] = kOld.at("zorvent-updater.json");
  EXPECT_EQ(Contents(target), want);
}

TEST(Overwrite, ReadOnlySourceIsWrittenOwnerWritable) {
  TempDir dir;
  Plant(dir / "release", {{"ro.js", "x"}});
  // The target folder does not exist yet, so its file gets its mode from Overwrite alone: 0444
  // gains the owner's write bit and becomes 0644. A mode copied as it is would hinder the next
  // update from opening the file for writing.
  ASSERT_EQ(::chmod((dir / "release/ro.js").c_str(), 0444), 0);
  ASSERT_TRUE(Overwrite(dir / "release", dir / "ext", file::OS()).ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "ext/ro.js").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The file system as Windows, or any user but root, gives it: an existing
// file without its owner's write bit cannot be opened for writing.
class ReadOnlyFilesFS : public file::SystemOps {
 public:
  // Refuses before anything is opened, so the existing file keeps its content. A path that does
  // not exist fails the Stat and goes through to the real write, and NoFollow judges a link by its
  // own mode, not by that of the file it points to. Root would not meet this refusal from the real
  // system, hence the emulation.
  Result<void> WriteFile(const std::string& p, std::string_view data, unsigned perm) override {
    if (auto st = Stat(p, file::Links::NoFollow); st.ok() && (st->mode & 0200) == 0) {
      return Error::Os("open", p, std::make_error_code(std::errc::permission_denied));
    }
    return SystemOps::WriteFile(p, data, perm);
  }
};

// A folder whose files its user (or an archive) made read-only is updated
// and put back all the same.
TEST(Overwrite, ReadOnlyFilesInTheFolderAreReplacedAndRestored) {
  TempDir dir;
  const std::string target = dir / "ext", backup = dir / "backup", release = dir / "release";
  Plant(target, kOld);
  Plant(release, kNew);
  ReadOnlyFilesFS fs;
  ASSERT_TRUE(Backup(target, backup, fs).ok());
  for (const char* name : {"background.js", "manifest.json"}) {
    ASSERT_EQ(::chmod(path::Join({target, name}).c_str(), 0444), 0);
  }
  auto over = Overwrite(release, target, fs);
  ASSERT_TRUE(over.ok()) << over.error().text();
  EXPECT_EQ(ReadFile(target + "/background.js"), kNew.at("background.js"));
  EXPECT_EQ(ReadFile(target + "/manifest.json"), kNew.at("manifest.json"));
  ASSERT_EQ(::chmod((target + "/background.js").c_str(), 0444), 0);
  auto back = Restore(backup, target, consts::IdentityFragment(), fs);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(ReadFile(target + "/background.js"), kOld.at("background.js"));
}

TEST(Overwrite, StopsAtTheFirstFailureWithTheRelativePath) {
  TempDir dir;
  Plant(dir / "release", kNew);
  // Lets the first write through and fails the second. In path order kNew starts with added.js and
  // background.js, so the error must name background.js.
  FailingFS fs(2, std::errc::permission_denied);
  fs.only = "write";
  auto r = Overwrite(dir / "release", dir / "ext", fs);
  ASSERT_FALSE(r.ok());
  // A count of 2 shows that no further write was tried after the failure.
  EXPECT_EQ(fs.calls, 2);
  EXPECT_EQ(r.error().text().rfind("background.js: open ", 0), 0u) << r.error().text();
  // The error is still recognised as a permission problem after the relative path has been put in
  // front of its text.
  EXPECT_TRUE(r.error().isPermission());
}

TEST(Restore, NoUsableBackupChangesNothing) {
  TempDir dir;
  const std::string target = dir / "ext";
  Plant(target, kNew);
  Plant(dir / "foreign", {{"manifest.json", R"({"version":"1"})"}, {"a.js", "a"}});
  for (const std::string& backup : {dir / "missing", dir / "foreign"}) {
    auto r = Restore(backup, target, consts::IdentityFragment(), file::OS());
    ASSERT_THAT(r, FailsWith(Kind::NoBackup));
    EXPECT_EQ(r.error().text(), "되돌릴 백업이 없습니다");
    EXPECT_EQ(Contents(target), kNew);
  }
}

TEST(Restore, BackupOverwriteRestoreIsByteIdentical) {
  TempDir dir;
  const std::string target = dir / "ext", release = dir / "release", data = dir / "data";
  Plant(target, kOld);
  Plant(release, kNew);
  ASSERT_TRUE(Backup(target, BackupDir(data, target), file::OS()).ok());
  ASSERT_TRUE(Overwrite(release, target, file::OS()).ok());
  ASSERT_TRUE(Rollback(target, data, consts::IdentityFragment(), file::OS()).ok());
  EXPECT_EQ(Contents(target), kOld);
}

TEST(Restore, KeepsAStatusFileTheBackupLacks) {
  TempDir dir;
  const std::string target = dir / "ext", data = dir / "data";
  Files old = kOld;
  old.erase("zorvent-updater.json");
  Plant(target, old);
  ASSERT_TRUE(Backup(target, BackupDir(data, target), file::OS()).ok());
  Plant(target, {{"zorvent-updater.json", "written after the backup"}, {"added.js", "x"}});
  ASSERT_TRUE(Rollback(target, data, consts::IdentityFragment(), file::OS()).ok());
  Files want = old;
  want["zorvent-updater.json"] = "written after the backup";
  EXPECT_EQ(Contents(target), want);
}

TEST(Restore, ManifestLastAndOneFailureDoesNotStopTheRest) {
  TempDir dir;
  const std::string target = dir / "ext", backup = dir / "backup";
  const Files saved = {{"a.js", "a"},
                       {"b.js", "b"},
                       {"manifest.json", ManifestOf("1.0")},
                       {"options.html", "o"},
                       {"z.js", "z"}};
  Plant(backup, saved);
  Plant(target, {{"extra.js", "release only"}});
  // b.js cannot be written.
  FailingFS fs(1, std::errc::io_error);
  fs.only = "write";
  fs.under = target + "/b.js";

  testing::FileEvents written({target}, IN_CLOSE_WRITE);
  ASSERT_TRUE(written.Watching());
  auto r = Restore(backup, target, consts::IdentityFragment(), fs);
  const std::vector<std::string> order = written.Seen();

  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("b.js"), std::string::npos) << r.error().text();
  // manifest.json last, written beside and renamed into place whole.
  EXPECT_EQ(order, (std::vector<std::string>{"a.js", "options.html", "z.js",
                                             "manifest.json.zorvent-new"}));
  EXPECT_EQ(ReadFile(target + "/manifest.json"), ManifestOf("1.0"));
  EXPECT_FALSE(Exists(target + "/extra.js")) << "the rest of the restore still ran";
  EXPECT_EQ(ReadFile(target + "/z.js"), "z");
}

}  // namespace
}  // namespace zorvent::apply

namespace zorvent::apply {
namespace {

// What a path is: a link and its text, a file and its bytes, a folder, or
// nothing; never followed.
std::string whatIs(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(p).string();
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  return "file " + ReadFile(p);
}

// Folders that are not plain: whatever the release puts at or under a link,
// a FIFO, a file with a second name or a folder, takes that name itself, and
// nothing outside the folder changes; the backup keeps links as links, so
// the restore gives back every name exactly as it was.
TEST(Overwrite, NeverWritesThroughALinkOrASecondName) {
  struct Case {
    const char* name;
    // Makes the odd name at target (outside is a folder beside it).
    std::function<void(const std::string& target, const std::string& outside)> plant;
    Files release;         // besides manifest.json
    const char* at;        // the name the release writes
    std::string expectAt;  // what is there after the overwrite
  };
  const std::vector<Case> cases = {
      {"a subfolder linked outside",
       [](const std::string& t, const std::string& out) {
         ASSERT_EQ(::symlink(out.c_str(), (t + "/lib").c_str()), 0);
       },
       {{"lib/x.js", "new x"}},
       "lib/x.js",
       "file new x"},
      {"a file linked outside",
       [](const std::string& t, const std::string& out) {
         ASSERT_EQ(::symlink((out + "/x.js").c_str(), (t + "/a.js").c_str()), 0);
       },
       {{"a.js", "new a"}},
       "a.js",
       "file new a"},
      {"a file with a second name outside",
       [](const std::string& t, const std::string& out) {
         ASSERT_EQ(::link((out + "/x.js").c_str(), (t + "/a.js").c_str()), 0);
       },
       {{"a.js", "new a"}},
       "a.js",
       "file new a"},
      {"a FIFO",
       [](const std::string& t, const std::string&) {
         ASSERT_EQ(::mkfifo((t + "/a.js").c_str(), 0644), 0);
       },
       {{"a.js", "new a"}},
       "a.js",
       "file new a"},
      {"a folder that becomes a file",
       [](const std::string& t, const std::string&) {
         Plant(t, {{"a/x.js", "old x"}});
       },
       {{"a", "now a file"}},
       "a",
       "file now a file"},
      {"a file that becomes a folder",
       [](const std::string& t, const std::string&) {
         Plant(t, {{"a", "old file"}});
       },
       {{"a/x.js", "now in a folder"}},
       "a/x.js",
       "file now in a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir / "ext", outside = dir / "outside", release = dir / "rel";
    const std::string backup = dir / "data/backup/x";
    Plant(target, {{"manifest.json", ManifestOf("1.0")}, {"keep.js", "k"}});
    Plant(outside, {{"x.js", "outside, never written"}});
    ASSERT_EQ(::symlink("keep.js", (target + "/untouched").c_str()), 0);
    c.plant(target, outside);
    Files rel = c.release;
    rel["manifest.json"] = ManifestOf("2.0");
    Plant(release, rel);
    std::map<std::string, std::string> before;
    for (const auto& e : std::filesystem::recursive_directory_iterator(target)) {
      before[e.path().string()] = whatIs(e.path().string());
    }

    ASSERT_TRUE(Backup(target, backup, file::OS()).ok());
    ASSERT_TRUE(Overwrite(release, target, file::OS()).ok());
    EXPECT_EQ(whatIs(target + "/" + c.at), c.expectAt);
    EXPECT_EQ(Contents(outside), (Files{{"x.js", "outside, never written"}}));
    EXPECT_EQ(whatIs(target + "/untouched"), "link to keep.js") << "links it does not touch stay";

    ASSERT_TRUE(Restore(backup, target, consts::IdentityFragment(), file::OS()).ok());
    std::map<std::string, std::string> after;
    for (const auto& e : std::filesystem::recursive_directory_iterator(target)) {
      after[e.path().string()] = whatIs(e.path().string());
    }
    // A FIFO holds nothing and is not brought back; every other name is.
    if (std::string(c.name) == "a FIFO") before.erase(target + "/a.js");
    EXPECT_EQ(after, before);
    EXPECT_EQ(Contents(outside), (Files{{"x.js", "outside, never written"}}));
  }
}

}  // namespace
}  // namespace zorvent::apply
