#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "apply/apply.h"
#include "apply/files.h"
#include "apply/journal.h"
#include "base/digest.h"
#include "base/squeeze.h"
#include "base/text.h"
#include "manifest/filelist.h"
#include "release/files.h"
#include "release/make.h"
#include "support/fs.h"
#include "support/https_server.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "support/zip.h"

namespace zorvent::apply {
namespace {

using std::chrono::system_clock;
using testing::Contents;
using testing::ContentsWithoutStatus;
using testing::Exists;
using testing::FailingFS;
using testing::Files;
using testing::HttpsServer;
using testing::ManifestOf;
using testing::Plant;
using testing::TempDir;
using testing::ZipEntry;
namespace fs = std::filesystem;

const std::string kHost = "dl.zorvent.app";
const std::string kArchivePath = "/downloads/z.zip";
const std::string kFilesURL = "https://dl.zorvent.app/downloads/files";
const std::string kFallback = "파일별 업데이트 대신 zip 전체를 받음: ";

// Release entries from plain files under the archive's root folder.
std::vector<ZipEntry> entriesOf(const Files& files) {
  std::vector<ZipEntry> out;
  for (const auto& [p, c] : files) out.push_back(testing::File("zorvent-extension/" + p, c));
  return out;
}

Files baseRelease(const std::string& version) {
  return {{"manifest.json", ManifestOf(version)},
          {"background.js", "bg 1"},
          {"a.js", "a"},
          {"img/icon.png", "icon"},
          {"lib/x.js", std::string(300, 'x')}};
}

// Permission bits of every file and folder below root.
std::map<std::string, fs::perms> modes(const std::string& root) {
  std::map<std::string, fs::perms> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[fs::relative(e.path(), root).string()] = e.symlink_status().permissions();
  }
  return out;
}

// A release server publishing one release both ways: the archive, and file
// by file as the maker's toolkit lays it out.
struct Site {
  HttpsServer server;
  TempDir dir;
  std::unique_ptr<manifest::Client> client = manifest::NewClient(server.Options());
  manifest::ExtRelease rel;
  std::map<std::string, std::string> published;  // files/ name → bytes
  system_clock::time_point now = system_clock::time_point(std::chrono::seconds(1'740'832'496));
  std::size_t lanes = 0;                // objects fetched at the same time; kLanes when 0
  manifest::Policy allow;               // the host rule's stand-in when set
  lanes::Executor* executor = nullptr;  // the pass's order of tasks; threads when null
  int releases = 0;

  void publish(const std::vector<ZipEntry>& entries, const std::string& version) {
    const std::string n = std::to_string(++releases);
    const std::string zip = dir / ("r" + n + ".zip");
    testing::WriteZip(zip, entries);
    auto list = release::PublishFiles(zip, kFilesURL, dir / ("pub" + n), dir / ("scratch" + n));
    ASSERT_TRUE(list.ok()) << list.error().text();
    for (const auto& e : fs::directory_iterator(dir / ("pub" + n))) {
      const std::string name = e.path().filename().string();
      published[name] = testing::ReadFile(e.path().string());
      server.Serve(kHost, "/downloads/files/" + name, published[name]);
    }
    const std::string bytes = testing::ReadFile(zip);
    server.Serve(kHost, kArchivePath, bytes);
    rel = {};
    rel.Version = version;
    rel.File = "https://" + kHost + kArchivePath;
    rel.Sha256 = digest::Sha256Hex(bytes);
    rel.Size = std::int64_t(bytes.size());
    rel.FileList = *list;
  }
  std::string listName() const { return rel.FileList->URL.substr(kFilesURL.size() + 1); }

  std::vector<Outcome> run(const std::vector<std::string>& targets, const std::string& data,
                           bool perFile = true, Reinstall reinstall = Reinstall::No,
                           file::Ops* files = nullptr) {
    manifest::ExtRelease r = rel;
    if (!perFile) r.FileList.reset();
    file::Ops& ops = files != nullptr ? *files : file::OS();
    return UpdateAll(Context(), *client, r, Plan(targets, r.Version, reinstall, ops), data,
                     {.Files = files,
                      .Clock = [this] { return now; },
                      .AllowURL = allow,
                      .Lanes = lanes,
                      .Executor = executor});
  }
  // Requests since the last call: archive, list and object fetches, and
  // the connections made ahead (HEAD).
  struct Counts {
    int archive = 0, list = 0, objects = 0, ahead = 0;
  };
  Counts take() {
    Counts c;
    const auto seen = server.Seen();
    for (std::size_t i = taken; i < seen.size(); ++i) {
      const std::string& p = seen[i].path;
      if (seen[i].method == "HEAD") {
        ++c.ahead;
      } else if (p == kArchivePath) {
        ++c.archive;
      } else if (p.starts_with("/downloads/files/list-") || p == "/downloads/files/hostile") {
        ++c.list;
      } else if (p.starts_with("/downloads/files/")) {
        ++c.objects;
      }
    }
    taken = seen.size();
    return c;
  }
  std::size_t taken = 0;
};

// The list the site published, as the updater reads it.
manifest::FileList publishedList(Site& site) {
  auto text = squeeze::InflateText(site.published[site.listName()], manifest::kMaxFileListText);
  EXPECT_TRUE(text.ok());
  auto list = manifest::DecodeFileList(text.ok() ? *text : "");
  EXPECT_TRUE(list.ok());
  return list.ok() ? *list : manifest::FileList{};
}

std::vector<std::string> fallbackLines(const std::string& data) {
  std::vector<std::string> out;
  for (const auto& line : testing::LogEntries(data)) {
    if (line.starts_with(kFallback)) out.push_back(line);
  }
  return out;
}

// The folder a per-file update leaves is the folder the archive leaves,
// byte for byte and mode for mode, and only the missing files travel.
TEST(FilesUpdate, LeavesTheFolderTheArchiveLeaves) {
  struct Case {
    const char* name;
    std::function<void(Files& old, std::vector<ZipEntry>& next)> change;
    int objects;  // fetched by the per-file update
    Reinstall reinstall = Reinstall::No;
    std::string oldVersion = "1.0";
  } cases[] = {
      {"nothing but the version", [](Files&, std::vector<ZipEntry>&) {}, 1},
      {"a file added",
       [](Files&, std::vector<ZipEntry>& n) {
         n.push_back(testing::File("zorvent-extension/new.js", "new"));
       },
       2},
      {"a file removed",
       [](Files&, std::vector<ZipEntry>& n) {
         std::erase_if(n, [](const ZipEntry& e) { return e.name == "zorvent-extension/a.js"; });
       },
       1},
      {"a file changed",
       [](Files&, std::vector<ZipEntry>& n) {
         for (auto& e : n) {
           if (e.name == "zorvent-extension/background.js") e.data = "bg 2";
         }
       },
       2},
      {"a file renamed",
       [](Files&, std::vector<ZipEntry>& n) {
         for (auto& e : n) {
           if (e.name == "zorvent-extension/a.js") e.name = "zorvent-extension/js/b.js";
         }
       },
       1},
      {"a mode changed",
       [](Files&, std::vector<ZipEntry>& n) {
         for (auto& e : n) {
           if (e.name == "zorvent-extension/a.js") e.perm = 0755;
         }
       },
       1},
      {"one content under two new names",
       [](Files&, std::vector<ZipEntry>& n) {
         n.push_back(testing::File("zorvent-extension/c.js", "same twice"));
         n.push_back(testing::File("zorvent-extension/d/c.js", "same twice"));
       },
       2},
      {"an empty file and an empty folder",
       [](Files&, std::vector<ZipEntry>& n) {
         n.push_back(testing::File("zorvent-extension/empty.txt", ""));
         n.push_back(testing::Dir("zorvent-extension/empty/"));
       },
       2},
      {"a folder that becomes a file",
       [](Files& old, std::vector<ZipEntry>& n) {
         old["vendor/x.js"] = "in a folder";
         n.push_back(testing::File("zorvent-extension/vendor", "now a file"));
       },
       2},
      {"a file that becomes a folder",
       [](Files& old, std::vector<ZipEntry>& n) {
         old["conf"] = "a file";
         n.push_back(testing::File("zorvent-extension/conf/x.js", "now in a folder"));
       },
       2},
      {"a folder edited by hand",
       [](Files& old, std::vector<ZipEntry>&) { old["background.js"] = "bg edited"; }, 2},
      {"--force over a hand-edited folder of the same version",
       [](Files& old, std::vector<ZipEntry>&) { old["a.js"] = "a edited"; }, 1, Reinstall::Yes,
       "2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    Files old = baseRelease(c.oldVersion);
    old["old-only.js"] = "kept";
    std::vector<ZipEntry> next = entriesOf(baseRelease("2.0"));
    c.change(old, next);
    site.publish(next, "2.0");
    const std::string perFile = site.dir / "per-file", whole = site.dir / "whole";
    Plant(perFile, old);
    Plant(whole, old);

    const auto a = site.run({perFile}, site.dir / "data-a", true, c.reinstall);
    ASSERT_EQ(a[0].Result, state::Verdict::Updated) << (a[0].Err ? a[0].Err->text() : "");
    const Site::Counts counts = site.take();
    EXPECT_EQ(counts.archive, 0);
    EXPECT_EQ(counts.list, 1);
    EXPECT_EQ(counts.objects, c.objects);
    EXPECT_TRUE(fallbackLines(site.dir / "data-a").empty());

    const auto b = site.run({whole}, site.dir / "data-b", false, c.reinstall);
    ASSERT_EQ(b[0].Result, state::Verdict::Updated);
    EXPECT_EQ(Contents(perFile), Contents(whole));
    EXPECT_EQ(modes(perFile), modes(whole));
    EXPECT_EQ(Contents(BackupDir(site.dir / "data-a", perFile)),
              Contents(BackupDir(site.dir / "data-b", whole)));
    EXPECT_FALSE(Exists(site.dir / "data-a/work"));
  }
}

TEST(FilesUpdate, ObjectsAreFetchedOnceForEveryFolder) {
  Site site;
  std::vector<ZipEntry> next = entriesOf(baseRelease("2.0"));
  for (int i = 0; i < 9; ++i) {
    next.push_back(testing::File("zorvent-extension/new" + std::to_string(i) + ".js",
                                 "new " + std::to_string(i)));
  }
  site.publish(next, "2.0");
  const std::string a = site.dir / "a", b = site.dir / "b";
  Plant(a, baseRelease("1.0"));
  Plant(b, baseRelease("1.5"));
  const auto out = site.run({a, b}, site.dir / "data");
  for (const auto& o : out) EXPECT_EQ(o.Result, state::Verdict::Updated);
  const Site::Counts counts = site.take();
  EXPECT_EQ(counts.objects, 10) << "the new manifest and nine new files, once each";
  EXPECT_EQ(counts.archive, 0);
  EXPECT_EQ(ContentsWithoutStatus(a), ContentsWithoutStatus(b));
  // A few transfers in flight, each lane on a connection it keeps.
  std::set<int> ports;
  for (const auto& s : site.server.Seen()) ports.insert(s.remotePort);
  EXPECT_LE(ports.size(), kLanes);
}

// The pass never waits for what it no longer needs: a connection made ahead
// whose HEAD never answers, the connections ahead of a list that fails, the
// other transfers once an object failed. Each is left hanging on the server
// until the pass has returned; a pass that waited for one would see it end
// first (the server gives up on it after 20 s, before the client's own limit).
TEST(FilesUpdate, ThePassNeverWaitsForWhatItNoLongerNeeds) {
  Files want = baseRelease("2.0");
  for (int i = 0; i < 9; ++i) want["new" + std::to_string(i) + ".js"] = std::string(20000, 'a' + i);
  enum class Hang { Head, HeadWhileTheListFails, AnObjectAfterAFailure };
  for (Hang hang : {Hang::Head, Hang::HeadWhileTheListFails, Hang::AnObjectAfterAFailure}) {
    SCOPED_TRACE(int(hang));
    // Made before the site, so that they outlive its server's handlers.
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> hanging{0}, gaveUp{0};
    Site site;
    site.publish(entriesOf(want), "2.0");
    auto wait = [&] {
      ++hanging;
      cv.notify_all();
      std::unique_lock<std::mutex> lock(mu);
      if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; })) ++gaveUp;
    };
    const std::string listPath = "/downloads/files/" + site.listName();
    const std::string listBody = site.published[site.listName()];
    if (hang != Hang::AnObjectAfterAFailure) {
      site.server.On(kHost, listPath,
                     [&, hang](const httplib::Request& req, httplib::Response& res) {
                       if (req.method == "HEAD") return wait();
                       // The list comes (or fails) once a HEAD hangs.
                       {
                         std::unique_lock<std::mutex> lock(mu);
                         cv.wait_for(lock, std::chrono::seconds(5), [&] { return hanging > 0; });
                       }
                       if (hang == Hang::HeadWhileTheListFails) {
                         res.status = 404;
                         return;
                       }
                       res.set_content(listBody, "application/octet-stream");
                     });
    } else {
      // The first two objects in the order they are taken: the first fails
      // once the second is under way, which then hangs.
      std::vector<manifest::ListEntry> queued;
      for (const auto& e : publishedList(site).Entries) {
        if (e.Kind == manifest::ListEntry::Type::File &&
            (e.Path.find("/new") != std::string::npos || e.Path.ends_with("/manifest.json"))) {
          queued.push_back(e);
        }
      }
      std::sort(queued.begin(), queued.end(),
                [](const auto& a, const auto& b) { return a.Sha256 < b.Sha256; });
      ASSERT_GE(queued.size(), 2u);
      site.server.On(kHost, "/downloads/files/" + queued[0].Object,
                     [&](const httplib::Request&, httplib::Response& res) {
                       std::unique_lock<std::mutex> lock(mu);
                       cv.wait_for(lock, std::chrono::seconds(5), [&] { return hanging > 0; });
                       res.status = 404;
                     });
      site.server.On(kHost, "/downloads/files/" + queued[1].Object,
                     [&](const httplib::Request&, httplib::Response&) { wait(); });
    }
    const std::string t = site.dir / "ext";
    Plant(t, baseRelease("1.0"));
    const auto out = site.run({t}, site.dir / "data");
    const int waitedFor = gaveUp.load();
    {
      std::lock_guard<std::mutex> lock(mu);
      released = true;
    }
    cv.notify_all();
    EXPECT_GT(hanging.load(), 0) << "the hang was reached";
    EXPECT_EQ(waitedFor, 0) << "the pass waited for what it no longer needed";
    ASSERT_EQ(out[0].Result, state::Verdict::Updated) << (out[0].Err ? out[0].Err->text() : "");
    EXPECT_TRUE(ContentsWithoutStatus(t) == want);
    EXPECT_EQ(site.take().archive, hang == Hang::Head ? 0 : 1);
  }
}

// The connections beside the client's own are made while the list comes,
// each with a HEAD of the list, and then carry objects; a pass kept to one
// lane makes none, and none goes to a URL the host rule refuses.
TEST(FilesUpdate, ConnectionsBesideAreMadeWhileTheListComes) {
  Files want = baseRelease("2.0");
  for (int i = 0; i < 9; ++i) want["new" + std::to_string(i) + ".js"] = std::string(20000, 'a' + i);
  struct Case {
    const char* name;
    std::size_t lanes;
    bool refuseList;
    int ahead;  // HEAD requests made
    const char* connections;
  } cases[] = {{"side by side", 0, false, 2, "연결 3개"},
               {"one lane", 1, false, 0, "연결 1개"},
               {"a list the host rule refuses", 0, true, 0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list comes once the HEADs made ahead are answered (5 s at most),
    // and a moment later: what was asked before it came is noted. (Made
    // before the site, so that they outlive its server's handlers.)
    std::atomic<int> aheadBeforeList{-1}, answered{0};
    Site site;
    site.lanes = c.lanes;
    site.publish(entriesOf(want), "2.0");
    const std::string listPath = "/downloads/files/" + site.listName();
    if (c.refuseList) {
      site.allow = [listPath](const std::string& url) { return !url.ends_with(listPath); };
    }
    site.server.On(kHost, listPath,
                   [&site, &aheadBeforeList, &answered, ahead = c.ahead,
                    body = site.published[site.listName()]](const httplib::Request& req,
                                                            httplib::Response& res) {
                     res.set_content(body, "application/octet-stream");
                     if (req.method == "HEAD") {
                       ++answered;
                       return;
                     }
                     for (int i = 0; i < 500 && answered < ahead; ++i) {
                       std::this_thread::sleep_for(std::chrono::milliseconds(10));
                     }
                     std::this_thread::sleep_for(std::chrono::milliseconds(200));
                     int n = 0;
                     for (const auto& s : site.server.Seen()) n += s.method == "HEAD";
                     aheadBeforeList = n;
                   });
    const std::string t = site.dir / "ext";
    Plant(t, baseRelease("1.0"));
    const auto out = site.run({t}, site.dir / "data");
    ASSERT_EQ(out[0].Result, state::Verdict::Updated) << (out[0].Err ? out[0].Err->text() : "");
    EXPECT_TRUE(ContentsWithoutStatus(t) == want);
    const auto seen = site.server.Seen();
    const Site::Counts counts = site.take();
    EXPECT_EQ(counts.ahead, c.ahead);
    if (c.refuseList) {
      EXPECT_EQ(counts.list, 0);
      EXPECT_EQ(counts.archive, 1);
      continue;
    }
    EXPECT_EQ(counts.list, 1);
    EXPECT_EQ(counts.objects, 10);
    EXPECT_EQ(counts.archive, 0);
    EXPECT_EQ(aheadBeforeList.load(), c.ahead) << "made while the list came";
    // Each connection made ahead asked for the list's head first.
    std::map<int, std::vector<std::string>> byConnection;
    for (const auto& s : seen) byConnection[s.remotePort].push_back(s.method + " " + s.path);
    int startedAhead = 0;
    for (const auto& [port, asked] : byConnection) {
      if (asked.front() == "HEAD " + listPath) ++startedAhead;
      for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_TRUE(asked[i].starts_with("GET "));
    }
    EXPECT_EQ(startedAhead, c.ahead);
    EXPECT_LE(byConnection.size(), kLanes) << "the objects came over the connections made ahead";
    EXPECT_NE(testing::LogEntries(site.dir / "data").back().find(c.connections), std::string::npos)
        << testing::LogEntries(site.dir / "data").back();
  }
}

// Whatever is wrong with the published files, the folder gets the release
// from the archive, or nothing; the fallback is one log line.
TEST(FilesUpdate, BadPublishedFilesFallBackToTheArchive) {
  struct Case {
    const char* name;
    // What the server answers for the new manifest.json's object, or for the
    // list when list is set.
    bool list;
    std::function<void(httplib::Response&, const std::string& body)> answer;
    const char* why = "";  // in the fallback line; "@" stands for the object's name
  } cases[] = {
      {"a tampered object", false,
       [](httplib::Response& res, const std::string& body) {
         std::string bad = body;
         bad[bad.size() / 2] ^= 1;
         res.set_content(bad, "application/octet-stream");
       }},
      {"a truncated object", false,
       [](httplib::Response& res, const std::string& body) {
         res.set_content(body.substr(0, body.size() / 2), "application/octet-stream");
       }},
      {"a missing object", false,
       [](httplib::Response& res, const std::string&) { res.status = 404; },
       "verify: 파일 @ 주소 응답 404"},
      {"an oversized object", false,
       [](httplib::Response& res, const std::string& body) {
         res.set_content(body + std::string(4096, 'z'), "application/octet-stream");
       }},
      {"a list that is not the signed one", true,
       [](httplib::Response& res, const std::string&) {
         manifest::FileList other;
         res.set_content(squeeze::Deflate(manifest::EncodeFileList(other)),
                         "application/octet-stream");
       }},
      {"a missing list", true, [](httplib::Response& res, const std::string&) { res.status = 404; },
       "verify: 파일 목록 주소 응답 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    site.publish(entriesOf(baseRelease("2.0")), "2.0");
    std::string name = site.listName();
    if (!c.list) {
      for (const auto& e : publishedList(site).Entries) {
        if (e.Path == "zorvent-extension/manifest.json") name = e.Object;  // what the folder lacks
      }
    }
    const std::string body = site.published[name];
    site.server.On(
        kHost, "/downloads/files/" + name,
        [&c, body](const httplib::Request&, httplib::Response& res) { c.answer(res, body); });
    const std::string t = site.dir / "ext";
    Plant(t, baseRelease("1.0"));
    const auto out = site.run({t}, site.dir / "data");
    ASSERT_EQ(out[0].Result, state::Verdict::Updated) << (out[0].Err ? out[0].Err->text() : "");
    EXPECT_EQ(ContentsWithoutStatus(t), baseRelease("2.0"));
    EXPECT_EQ(site.take().archive, 1);
    const auto lines = fallbackLines(site.dir / "data");
    ASSERT_EQ(lines.size(), 1u);
    const std::string why = text::ReplaceAll(c.why, "@", name);
    EXPECT_NE(lines[0].find(why), std::string::npos) << lines[0];
    EXPECT_FALSE(Exists(site.dir / "data/work"));
  }
}

// A list the maker signed but that names something extraction would refuse
// never reaches a folder.
TEST(FilesUpdate, HostileListEntriesNeverReachAFolder) {
  struct Case {
    const char* name;
    manifest::ListEntry entry;
    const char* why;  // in the fallback line
  } cases[] = {
      {"a parent step", {.Path = "zorvent-extension/../x"}, "위험함"},
      {"a rooted name", {.Path = "/x"}, "위험함"},
      {"a drive", {.Path = "C:/x"}, "위험함"},
      {"a link",
       {.Path = "zorvent-extension/l",
        .Kind = manifest::ListEntry::Type::Other,
        .TypeName = "link"},
       "파일도 폴더도 아닌"},
      {"a name twice", {.Path = "zorvent-extension/a.js"}, "두 번"},
      {"names differing in case only", {.Path = "zorvent-extension/A.js"}, "대소문자"},
      {"a file that is a folder too", {.Path = "zorvent-extension/a.js/b"}, "폴더로도"},
      {"a bad digest", {.Path = "zorvent-extension/q", .Sha256 = "xyz"}, "항목이 틀림"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    site.publish(entriesOf(baseRelease("2.0")), "2.0");
    // The maker's list, one entry added, signed into the manifest.
    manifest::FileList list = publishedList(site);
    const manifest::ListEntry& a = list.Entries[0];
    manifest::ListEntry hostile = c.entry;
    if (hostile.Kind == manifest::ListEntry::Type::File) {
      hostile.Size = a.Size;
      if (hostile.Sha256.empty()) hostile.Sha256 = a.Sha256;
      hostile.Object = a.Object;
      hostile.Stored = a.Stored;
      hostile.Zlib = a.Zlib;
    }
    list.Entries.push_back(hostile);
    const std::string stored = squeeze::Deflate(manifest::EncodeFileList(list));
    site.server.Serve(kHost, "/downloads/files/hostile", stored);
    site.rel.FileList = manifest::Asset{.URL = kFilesURL + "/hostile",
                                        .Sha256 = digest::Sha256Hex(stored),
                                        .Size = std::int64_t(stored.size())};

    const std::string t = site.dir / "ext";
    Plant(t, baseRelease("1.0"));
    const auto out = site.run({t}, site.dir / "data");
    ASSERT_EQ(out[0].Result, state::Verdict::Updated);
    EXPECT_EQ(ContentsWithoutStatus(t), baseRelease("2.0"));
    EXPECT_EQ(site.take().objects, 0) << "refused before any object";
    const auto lines = fallbackLines(site.dir / "data");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
    EXPECT_FALSE(Exists(site.dir / "x"));
  }
}

TEST(FilesUpdate, AReleaseThatChangesMostFilesTakesTheArchive) {
  Site site;
  Files next;
  next["manifest.json"] = ManifestOf("2.0");
  for (int i = 0; i < 8; ++i) {
    // Digests in hexadecimal: the objects weigh about what the archive does.
    std::string& f = next["f" + std::to_string(i)];
    for (int j = 0; j < 64; ++j)
      f += digest::Sha256Hex(std::to_string(i) + "/" + std::to_string(j));
  }
  site.publish(entriesOf(next), "2.0");
  const std::string t = site.dir / "ext";
  Plant(t, baseRelease("1.0"));
  const auto out = site.run({t}, site.dir / "data");
  ASSERT_EQ(out[0].Result, state::Verdict::Updated);
  const Site::Counts counts = site.take();
  EXPECT_EQ(counts.list, 1);
  EXPECT_EQ(counts.objects, 0);
  EXPECT_EQ(counts.archive, 1);
  const auto lines = fallbackLines(site.dir / "data");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("절반을 넘음"), std::string::npos) << lines[0];
}

// A release that adds one file to a folder of 1.0, for the tests that break
// a per-file update at each of its file operations in turn.
struct InTurn {
  Site site;
  const Files old = baseRelease("1.0");
  Files updated = baseRelease("2.0");

  InTurn() {
    site.lanes = 1;  // every run's operations in the same order
    std::vector<ZipEntry> next = entriesOf(baseRelease("2.0"));
    next.push_back(testing::File("zorvent-extension/new.js", "new"));
    site.publish(next, "2.0");
    updated["new.js"] = "new";
  }
  // A whole per-file update of a fresh folder, its operations counted.
  void countOperations(FailingFS& counting) {
    Plant(site.dir / "t0", old);
    ASSERT_EQ(
        site.run({site.dir / "t0"}, site.dir / "d0", true, Reinstall::No, &counting)[0].Result,
        state::Verdict::Updated);
  }
  // What the broken run left: the folder old or new, or recorded for recovery.
  Files expectOldNewOrRecorded(const std::string& t, const std::string& data) {
    const Files now = ContentsWithoutStatus(t);
    const bool recorded = Exists(JournalPath(data, t));
    EXPECT_TRUE(now == old || now == updated || recorded) << "a mixed folder without a record";
    return now;
  }
  // The next run, recovery first, ends whole with no work folder left.
  void expectNextRunEndsWhole(const std::string& t, const std::string& data) {
    for (const auto& r : Recover(data, file::OS())) {
      EXPECT_FALSE(r.Err.has_value()) << r.Err->text();
    }
    const auto again = site.run({t}, data);
    EXPECT_FALSE(again[0].Err.has_value()) << again[0].Err->text();
    EXPECT_EQ(ContentsWithoutStatus(t), updated);
    EXPECT_FALSE(Exists(data + "/work"));
  }
};

// What a per-file update does to files follows the change, not the folder:
// 10 of 500 files changed replace 10 files and the manifest, and make about
// as many new ones; the backup still holds the whole old version, and after
// a second update shares what did not change with the first backup, so that
// it too is made of the changed files only. Editing the updated folder
// afterwards leaves the backup as it was.
TEST(FilesUpdate, LocalWorkFollowsTheChange) {
  Site site;
  const std::string t = site.dir / "t", data = site.dir / "data";
  Files v1{{"manifest.json", ManifestOf("1.0")}};
  for (int i = 0; i < 500; ++i) {
    v1["d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".js"] =
        "file " + std::to_string(i) + std::string(std::size_t(i % 7) * 100, 'x');
  }
  auto next = [](Files files, const std::string& version, int from) {
    files["manifest.json"] = ManifestOf(version);
    for (int i = from; i < from + 10; ++i) {
      files["d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".js"] += " changed";
    }
    return files;
  };
  const Files v2 = next(v1, "2.0", 0), v3 = next(v2, "3.0", 100);
  Plant(t, v1);
  const std::string backup = BackupDir(data, t);

  struct Step {
    const Files* to;
    const char* version;
    const Files* backedUp;
    long backupFiles;  // most files the backup may create
  } steps[] = {{&v2, "2.0", &v1, 501},
               // the files and the manifest that 2.0 changed, and the status file
               {&v3, "3.0", &v2, 12}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.version);
    site.publish(entriesOf(*step.to), step.version);
    testing::CountingFS counting;
    counting.apart = data + "/backup";
    const std::size_t asked = site.server.Seen().size();
    const auto out = site.run({t}, data, true, Reinstall::No, &counting);
    ASSERT_FALSE(out[0].Err.has_value()) << out[0].Err->text();
    std::size_t bytes = 0;
    const auto seen = site.server.Seen();
    for (std::size_t i = asked; i < seen.size(); ++i) {
      if (seen[i].method != "GET") continue;
      bytes += site.published[seen[i].path.substr(std::string("/downloads/files/").size())].size();
    }
    EXPECT_EQ(site.take().archive, 0);
    // The connections that carried objects: those made ahead take objects
    // from the moment they are made, so one or both may come too late.
    const std::string line = testing::LogEntries(data).back();
    EXPECT_TRUE(line == fmt::format("파일별 업데이트: 객체 11개, {}바이트, 연결 3개", bytes) ||
                line == fmt::format("파일별 업데이트: 객체 11개, {}바이트, 연결 2개", bytes) ||
                line == fmt::format("파일별 업데이트: 객체 11개, {}바이트, 연결 1개", bytes))
        << "how the release came: " << line;
    EXPECT_TRUE(ContentsWithoutStatus(t) == *step.to);
    EXPECT_TRUE(ContentsWithoutStatus(backup) == *step.backedUp) << "the whole old version";
    EXPECT_FALSE(Exists(AsideDir(backup))) << "the backup it replaced is gone";
    EXPECT_EQ(counting.replaced, 10) << "10 files (the manifest is renamed into place)";
    // 11 objects and the list fetched, 11 files built, the record of work
    // and the status file.
    EXPECT_LE(counting.created, 3 * 10 + 8);
    EXPECT_LE(counting.createdApart, step.backupFiles);
    // The files the backup copied, the record of work and the status file; the
    // backup's 21 folders once each, and a few of the data folder.
    EXPECT_LE(counting.fileFlushes, 3 * 10 + 8);
    EXPECT_LE(counting.dirFlushes + counting.treeFlushes, 21 + 8);
  }
  testing::WriteFile(t + "/d5/f105.js", "edited by hand");
  EXPECT_TRUE(ContentsWithoutStatus(backup) == v2) << "the backup shares nothing with the folder";
}

// Every file operation of a per-file update fails in turn: the folder is
// old or new, never mixed without a record, and the next run ends whole. In
// one lane, and side by side (where the n-th operation changes from run to
// run).
TEST(FilesUpdate, EveryOperationFailingInTurn) {
  for (std::size_t lanes : {1, 0}) {
    SCOPED_TRACE(lanes == 1 ? "one lane" : "side by side");
    InTurn f;
    f.site.lanes = lanes;
    const std::size_t flushLanes = lanes == 1 ? 1 : 8;
    FailingFS counting;
    counting.reads = true;
    counting.flushLanes = flushLanes;
    f.countOperations(counting);
    ASSERT_EQ(f.site.take().archive, 0);
    const int count = counting.calls;
    for (int k = 1; k <= count; ++k) {
      const std::string t = f.site.dir / ("t" + std::to_string(k));
      const std::string data = f.site.dir / ("d" + std::to_string(k));
      Plant(t, f.old);
      FailingFS faulty(k);
      faulty.reads = true;
      faulty.flushLanes = flushLanes;
      const auto out = f.site.run({t}, data, true, Reinstall::No, &faulty);
      SCOPED_TRACE(std::to_string(k) + " of " + std::to_string(count) + ": " + faulty.failed);
      const Files now = f.expectOldNewOrRecorded(t, data);
      if (out[0].Result == state::Verdict::Updated) {
        EXPECT_EQ(now, f.updated);
      }
      f.expectNextRunEndsWhole(t, data);
    }
  }
}

// A run that dies at each file operation in turn — the process ends right
// there, nothing cleaned up, no destructor run: the folder is old or new or
// recorded, and the next run (recovery first) ends whole. In one lane, and
// with the lanes users run in the orders three seeds draw (each run of a
// seed, the dying one and the next, in that seed's order; a failure names
// its seed, which gives the same order again).
TEST(FilesUpdate, KilledAtEveryOperation) {
  struct Way {
    std::size_t lanes;
    std::uint64_t seed;  // with more than one lane
  } ways[] = {{1, 0}, {kLanes, 1}, {kLanes, 2}, {kLanes, 3}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.lanes == 1 ? std::string("one lane")
                                : fmt::format("{} lanes, seed {}", way.lanes, way.seed));
    InTurn f;
    f.site.lanes = way.lanes;
    // A fresh order of the seed for each run.
    std::optional<lanes::Seeded> order;
    auto inOrder = [&] {
      if (way.lanes == 1) return;
      order.emplace(way.seed);
      f.site.executor = &*order;
    };
    FailingFS counting;
    inOrder();
    f.countOperations(counting);
    const int count = counting.calls;
    int died = 0;
    for (int k = 1; k <= count; ++k) {
      SCOPED_TRACE(std::to_string(k) + " of " + std::to_string(count));
      const std::string t = f.site.dir / ("t" + std::to_string(k));
      const std::string data = f.site.dir / ("d" + std::to_string(k));
      Plant(t, f.old);
      inOrder();
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // The parent's connection stays the parent's.
        (void)f.site.client.release();
        f.site.client = manifest::NewClient(f.site.server.Options());
        FailingFS dying(k);
        dying.onFail = [](const std::string&) { ::_exit(9); };
        (void)f.site.run({t}, data, true, Reinstall::No, &dying);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      died += WIFEXITED(status) && WEXITSTATUS(status) == 9;
      (void)f.expectOldNewOrRecorded(t, data);
      inOrder();
      f.expectNextRunEndsWhole(t, data);
    }
    EXPECT_GE(died, count - 2) << "nearly every run reached its operation and died there";
  }
}

TEST(Squeeze, RoundTripAndDamage) {
  const std::string data = std::string(200000, 'a') + "tail";
  const std::string z = squeeze::Deflate(data);
  ASSERT_LT(z.size(), data.size());
  auto inflate = [](const std::string& stream, std::int64_t bound, std::string& out) {
    std::size_t at = 0;
    return squeeze::Inflate(
        [&](char* buf, std::size_t size) -> Result<std::size_t> {
          const std::size_t n = std::min<std::size_t>({size, stream.size() - at, 7});
          std::copy_n(stream.data() + at, n, buf);
          at += n;
          return n;
        },
        [&out](std::string_view p) -> Result<void> {
          out.append(p);
          return Ok();
        },
        bound);
  };
  std::string out;
  auto r = inflate(z, std::int64_t(data.size()), out);
  EXPECT_FALSE(r.bad) << *r.bad;
  EXPECT_EQ(out, data);
  struct Case {
    const char* name;
    std::string stream;
    std::int64_t bound;
  } cases[] = {
      {"cut short", z.substr(0, z.size() - 3), 1 << 20},
      {"trailing bytes", z + "x", 1 << 20},
      {"larger than the bound", z, std::int64_t(data.size()) - 1},
      {"not zlib", "hello, world", 1 << 20},
      {"empty", "", 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    EXPECT_TRUE(inflate(c.stream, c.bound, got).bad.has_value());
    EXPECT_LE(std::int64_t(got.size()), c.bound);
  }
}

}  // namespace
}  // namespace zorvent::apply
