#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "apply/apply.h"
#include "apply/digests.h"
#include "apply/files.h"
#include "apply/journal.h"
#include "apply/listdelta.h"
#include "base/digest.h"
#include "base/patch.h"
#include "base/squeeze.h"
#include "base/text.h"
#include "consts/consts.h"
#include "manifest/filelist.h"
#include "release/files.h"
#include "release/listdelta.h"
#include "release/make.h"
#include "support/fs.h"
#include "support/memory_host.h"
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
using testing::ManifestOf;
using testing::MemoryHost;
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
  MemoryHost server;
  TempDir dir;
  std::unique_ptr<manifest::Client> client = manifest::NewClient(server.Options());
  manifest::ExtRelease rel;
  std::map<std::string, std::string> published;  // files/ name → bytes
  system_clock::time_point now = system_clock::time_point(std::chrono::seconds(1'740'832'496));
  std::size_t lanes = 0;                // objects fetched at the same time; kLanes when 0
  manifest::Policy allow;               // the host rule's stand-in when set
  lanes::Executor* executor = nullptr;  // the pass's order of tasks; threads when null
  int releases = 0;
  bool deltas = false;             // the list also against the last lists
  std::vector<std::string> lists;  // the lists published, oldest first
  // Every release into one folder, as the maker's toolkit does, so that a
  // release has patches from the ones before it; else a folder each.
  bool oneFolder = false;

  std::string pubDir(const std::string& n) const { return dir / (oneFolder ? "pub" : "pub" + n); }

  void publish(const std::vector<ZipEntry>& entries, const std::string& version) {
    const std::string n = std::to_string(++releases);
    const std::string zip = dir / ("r" + n + ".zip");
    testing::WriteZip(zip, entries);
    const std::string pub = pubDir(n);
    auto list = release::PublishFiles(zip, kFilesURL, pub, dir / ("scratch" + n));
    ASSERT_TRUE(list.ok()) << list.error().text();
    std::optional<std::vector<manifest::DeltaRef>> refs;
    if (deltas) {
      // As the toolkit does: against the last lists, newest first, found
      // beside the new one.
      std::vector<std::string> earlier;
      for (auto it = lists.rbegin(); it != lists.rend() && earlier.size() < release::kListDeltas;
           ++it) {
        testing::WriteFile(pub + "/list-" + *it, published["list-" + *it]);
        earlier.push_back(*it);
      }
      auto made = release::PublishDeltas(pub, list->Sha256, earlier);
      ASSERT_TRUE(made.ok()) << made.error().text();
      refs = *made;
    }
    lists.push_back(list->Sha256);
    for (const auto& e : fs::directory_iterator(pub)) {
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
    rel.ListDeltas = refs;
  }
  std::string listName() const { return rel.FileList->URL.substr(kFilesURL.size() + 1); }

  std::vector<Outcome> run(const std::vector<std::string>& targets, const std::string& data,
                           bool perFile = true, Reinstall reinstall = Reinstall::No,
                           file::Ops* files = &file::OS()) {
    manifest::ExtRelease r = rel;
    if (!perFile) r.FileList.reset();
    return UpdateAll(Context(), *client, r,
                     Plan(targets, r.Version, reinstall, consts::IdentityFragment(), *files), data,
                     {.Fragment = std::string(consts::IdentityFragment()),
                      .UpdaterVersion = std::string(consts::Version()),
                      .Files = files,
                      .Clock = [this] { return now; },
                      .ResolveFile = manifest::ResolverAt(std::string(consts::BaseURL())),
                      .AllowURL = allow,
                      .Lanes = lanes,
                      .Executor = executor,
                      .Rehash = reinstall == Reinstall::Yes});
  }
  // Requests since the last call: archive, list, object and patch fetches
  // (patches among the objects), and the connections made ahead (HEAD).
  // The deltas' and the whole lists' bytes are the bodies the server sent.
  struct Counts {
    int archive = 0, list = 0, objects = 0, ahead = 0, delta = 0, patches = 0;
    std::size_t listBytes = 0, deltaBytes = 0;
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
        c.listBytes += seen[i].body;
      } else if (p.starts_with("/downloads/files/delta-")) {
        ++c.delta;
        c.deltaBytes += seen[i].body;
      } else if (p.starts_with("/downloads/files/")) {
        ++c.objects;
        c.patches += p.find('-') != std::string::npos;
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
    // The list comes once the HEADs made ahead are answered (5 s at most):
    // what was asked before it came is noted. (Made before the site, so that
    // they outlive its server's handlers.)
    std::atomic<int> aheadBeforeList{-1};
    std::mutex mu;
    std::condition_variable cv;
    int answered = 0;
    Site site;
    site.lanes = c.lanes;
    site.publish(entriesOf(want), "2.0");
    const std::string listPath = "/downloads/files/" + site.listName();
    if (c.refuseList) {
      site.allow = [listPath](const std::string& url) { return !url.ends_with(listPath); };
    }
    site.server.On(kHost, listPath,
                   [&site, &aheadBeforeList, &mu, &cv, &answered, ahead = c.ahead,
                    body = site.published[site.listName()]](const httplib::Request& req,
                                                            httplib::Response& res) {
                     res.set_content(body, "application/octet-stream");
                     std::unique_lock<std::mutex> lock(mu);
                     if (req.method == "HEAD") {
                       ++answered;
                       cv.notify_all();
                       return;
                     }
                     cv.wait_for(lock, std::chrono::seconds(5), [&] { return answered >= ahead; });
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
// 500 files of a few hundred bytes to a few kilobytes, and the same with
// the ten from `from` changed and the version set.
Files fiveHundred(const std::string& version) {
  Files v{{"manifest.json", ManifestOf(version)}};
  for (int i = 0; i < 500; ++i) {
    v["d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".js"] =
        "file " + std::to_string(i) + std::string(std::size_t(i % 7) * 100, 'x');
  }
  return v;
}
Files tenChanged(Files files, const std::string& version, int from) {
  files["manifest.json"] = ManifestOf(version);
  for (int i = from; i < from + 10; ++i) {
    files["d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".js"] += " changed";
  }
  return files;
}

// A site that publishes the list against the last lists: a release changing
// 10 of 500 files brings a list of about a kilobyte, made against the list
// the data folder kept from the release before, and the list it gives is
// kept in its turn, so that the next release's comes small as well.
TEST(ListDeltas, TenOfFiveHundredBringAListOfAboutAKilobyte) {
  Site site;
  site.deltas = true;
  const std::string t = site.dir / "t", data = site.dir / "data";
  const Files v1 = fiveHundred("1.0"), v2 = tenChanged(v1, "2.0", 0),
              v3 = tenChanged(v2, "3.0", 100);
  Plant(t, fiveHundred("0.9"));
  site.publish(entriesOf(v1), "1.0");
  ASSERT_TRUE(site.rel.ListDeltas.has_value());
  EXPECT_TRUE(site.rel.ListDeltas->empty()) << "no list before the first";
  ASSERT_FALSE(site.run({t}, data)[0].Err.has_value());
  Site::Counts first = site.take();
  EXPECT_EQ(first.list, 1) << "nothing kept yet: the whole list";
  EXPECT_EQ(first.delta, 0);
  EXPECT_EQ(manifest::TextDigest(manifest::EncodeFileList(publishedList(site))),
            ReadLastList(data, file::OS())->Digest);

  struct Step {
    const Files* to;
    const char* version;
  } steps[] = {{&v2, "2.0"}, {&v3, "3.0"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.version);
    site.publish(entriesOf(*step.to), step.version);
    const std::size_t whole = site.published[site.listName()].size();
    const auto out = site.run({t}, data);
    ASSERT_FALSE(out[0].Err.has_value()) << out[0].Err->text();
    EXPECT_TRUE(ContentsWithoutStatus(t) == *step.to);
    const Site::Counts c = site.take();
    EXPECT_EQ(c.list, 0) << "the whole list is not fetched";
    EXPECT_EQ(c.delta, 1);
    EXPECT_EQ(c.objects, 11);
    EXPECT_EQ(c.archive, 0);
    EXPECT_GT(c.deltaBytes, 500u);
    EXPECT_LT(c.deltaBytes, 1300u) << "about a kilobyte; the whole list is " << whole;
    EXPECT_GT(whole, 20 * c.deltaBytes);
    const std::string line = testing::LogEntries(data).back();
    EXPECT_TRUE(line.starts_with("파일별 업데이트: 객체 11개, ")) << line;
    EXPECT_EQ(manifest::TextDigest(manifest::EncodeFileList(publishedList(site))),
              ReadLastList(data, file::OS())->Digest)
        << "the list it gave is kept";
  }
  std::cout << "[ figures  ] whole list " << site.published[site.listName()].size()
            << " bytes; deltas";
  for (const auto& d : *site.rel.ListDeltas) std::cout << " " << d.Size;
  std::cout << " bytes\n";
}

// The connections beside the client's own are made only when the release
// names a large change since the list kept (or names none for it).
TEST(ListDeltas, ASmallChangeComesOverOneConnection) {
  Site site;
  site.deltas = true;
  const std::string t = site.dir / "t", data = site.dir / "data";
  // Three files that do not compress, so that one of them changed is a large
  // change but not one that sends the pass to the archive.
  std::mt19937 rng(7);
  auto noise = [&rng] {
    std::string s(600 * 1024, '\0');
    for (char& c : s) c = char(rng());
    return s;
  };
  Files v = baseRelease("0.9");
  for (const char* big : {"b1.bin", "b2.bin", "b3.bin"}) v[big] = noise();
  Plant(t, v);
  // Each release brings two objects: manifest.json and the file changed.
  struct Step {
    const char* version;
    std::function<void(Files&)> change;
    const char* connections;
  } steps[] = {
      {"1.0", [](Files& f) { f["a.js"] = "a 1"; }, "연결 2개"},  // no list kept yet
      {"2.0", [](Files& f) { f["a.js"] = "a 2"; }, "연결 1개"},
      {"3.0", [&noise](Files& f) { f["b1.bin"] = noise(); }, "연결 2개"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.version);
    step.change(v);
    v["manifest.json"] = ManifestOf(step.version);
    site.publish(entriesOf(v), step.version);
    const auto out = site.run({t}, data);
    ASSERT_FALSE(out[0].Err.has_value()) << out[0].Err->text();
    EXPECT_TRUE(ContentsWithoutStatus(t) == v);
    const std::string line = testing::LogEntries(data).back();
    EXPECT_NE(line.find(step.connections), std::string::npos) << line;
  }
}

// Every way the small list can fail brings the whole list, and the release
// comes as it would without deltas.
TEST(ListDeltas, AnyFaultBringsTheWholeList) {
  struct Case {
    const char* name;
    // Done once 2.0 is published, before the run: the data folder kept 1.0's list.
    std::function<void(Site&, const std::string& data)> spoil;
    int deltas;  // deltas asked for
  } cases[] = {
      {"no list kept", [](Site&, const std::string& data) { fs::remove(LastListPath(data)); }, 0},
      {"the kept list damaged",
       [](Site&, const std::string& data) {
         std::string bytes = testing::ReadFile(LastListPath(data));
         bytes[bytes.size() / 2] ^= 1;
         testing::WriteFile(LastListPath(data), bytes);
       },
       0},
      {"a list kept that no delta was made against",
       [](Site&, const std::string& data) {
         manifest::FileList other;
         other.Entries.push_back({.Path = "zorvent-extension/manifest.json",
                                  .TypeName = "file",
                                  .Sha256 = std::string(64, 'a'),
                                  .Object = std::string(64, 'a')});
         KeepLastList(data, manifest::EncodeFileList(other), file::OS());
       },
       0},
      {"a tampered delta",
       [](Site& site, const std::string&) {
         const std::string name = "delta-" + (*site.rel.ListDeltas)[0].Sha256;
         std::string bad = site.published[name];
         bad[bad.size() / 2] ^= 1;
         site.server.Serve(kHost, "/downloads/files/" + name, bad);
       },
       1},
      {"a missing delta",
       [](Site& site, const std::string&) {
         const std::string name = "delta-" + (*site.rel.ListDeltas)[0].Sha256;
         site.server.On(kHost, "/downloads/files/" + name,
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
       },
       1},
      {"the reference holds the figures alone",
       [](Site& site, const std::string&) {
         (*site.rel.ListDeltas)[0].Sha256.clear();
         (*site.rel.ListDeltas)[0].Size = 0;
       },
       0},
      {"a signed delta that gives another list",
       [](Site& site, const std::string&) {
         manifest::DeltaRef& ref = (*site.rel.ListDeltas)[0];
         auto text = squeeze::InflateText(site.published["delta-" + ref.Sha256], 1 << 20);
         ASSERT_TRUE(text.ok());
         auto d = manifest::DecodeListDelta(*text);
         ASSERT_TRUE(d.ok());
         d->Edits.back().Files.back().Exec = !d->Edits.back().Files.back().Exec;
         const std::string bad = squeeze::Deflate(manifest::EncodeListDelta(*d));
         ref.Sha256 = digest::Sha256Hex(bad);
         ref.Size = std::int64_t(bad.size());
         site.server.Serve(kHost, "/downloads/files/delta-" + ref.Sha256, bad);
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    site.deltas = true;
    const std::string t = site.dir / "t", data = site.dir / "data";
    site.publish(entriesOf(baseRelease("1.0")), "1.0");
    Plant(t, baseRelease("0.9"));
    ASSERT_FALSE(site.run({t}, data)[0].Err.has_value());
    (void)site.take();
    Files next = baseRelease("2.0");
    next["a.js"] = "a 2";
    site.publish(entriesOf(next), "2.0");
    ASSERT_EQ(site.rel.ListDeltas->size(), 1u);
    c.spoil(site, data);
    const auto out = site.run({t}, data);
    ASSERT_FALSE(out[0].Err.has_value()) << out[0].Err->text();
    EXPECT_EQ(ContentsWithoutStatus(t), next);
    const Site::Counts counts = site.take();
    EXPECT_EQ(counts.delta, c.deltas);
    EXPECT_EQ(counts.list, 1);
    EXPECT_EQ(counts.archive, 0);
    EXPECT_TRUE(fallbackLines(data).empty());
    EXPECT_EQ(ReadLastList(data, file::OS())->Digest,
              manifest::TextDigest(manifest::EncodeFileList(publishedList(site))))
        << "the whole list is kept";
    EXPECT_FALSE(Exists(data + "/work"));
  }
}

// When the manifest's figures say that the list and the changed files would
// not pay, the archive comes at once: no list, no object, no connection made
// ahead. With the list kept, the figures for it decide (with its delta, or
// alone when no delta paid); without, the change from the nearest earlier
// release. The kept list, which the archive leaves behind, is dropped.
TEST(ListDeltas, AListThatWouldNotPayIsNeverFetched) {
  for (const auto& [kept, published] : {std::pair{true, true}, {true, false}, {false, true}}) {
    SCOPED_TRACE(kept ? "the list kept" : "no list kept");
    SCOPED_TRACE(published ? "a delta" : "the figures alone");
    Site site;
    site.deltas = true;
    const std::string t = site.dir / "t", data = site.dir / "data";
    site.publish(entriesOf(baseRelease("1.0")), "1.0");
    Plant(t, baseRelease("0.9"));
    ASSERT_FALSE(site.run({t}, data)[0].Err.has_value());
    if (!kept) fs::remove(LastListPath(data));
    (void)site.take();
    Files next = baseRelease("2.0");
    for (int i = 0; i < 8; ++i) {
      std::string& f = next["f" + std::to_string(i)];
      for (int j = 0; j < 64; ++j)
        f += digest::Sha256Hex(std::to_string(i) + "/" + std::to_string(j));
    }
    site.publish(entriesOf(next), "2.0");
    ASSERT_GT((*site.rel.ListDeltas)[0].Changed, site.rel.Size / 2);
    if (!published) {
      (*site.rel.ListDeltas)[0].Sha256.clear();
      (*site.rel.ListDeltas)[0].Size = 0;
    }
    const auto out = site.run({t}, data);
    ASSERT_FALSE(out[0].Err.has_value()) << out[0].Err->text();
    EXPECT_EQ(ContentsWithoutStatus(t), next);
    const Site::Counts counts = site.take();
    EXPECT_EQ(counts.list + counts.delta + counts.objects + counts.ahead, 0);
    EXPECT_EQ(counts.archive, 1);
    const auto lines = fallbackLines(data);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("이득이 없음"), std::string::npos) << lines[0];
    // The archive left no list of the folder's release kept: the next
    // release, one file away from it, comes file by file with the whole list
    // (a kept 1.0 list would still say that the list does not pay).
    EXPECT_FALSE(Exists(LastListPath(data)));
    Files after = next;
    after["manifest.json"] = ManifestOf("3.0");
    after["f0"] += "!";
    site.publish(entriesOf(after), "3.0");
    ASSERT_FALSE(site.run({t}, data)[0].Err.has_value());
    EXPECT_EQ(ContentsWithoutStatus(t), after);
    const Site::Counts again = site.take();
    EXPECT_EQ(again.archive, 0);
    EXPECT_EQ(again.list, 1);
    EXPECT_EQ(fallbackLines(data).size(), 1u);
    EXPECT_TRUE(Exists(LastListPath(data)));
  }
}

// A site that publishes no deltas is served exactly as before: the whole list
// every time, nothing kept in the data folder.
TEST(ListDeltas, ASiteWithoutDeltasIsServedAsBefore) {
  Site site;
  const std::string t = site.dir / "t", data = site.dir / "data";
  Plant(t, baseRelease("0.9"));
  for (const char* version : {"1.0", "2.0"}) {
    SCOPED_TRACE(version);
    site.publish(entriesOf(baseRelease(version)), version);
    EXPECT_FALSE(site.rel.ListDeltas.has_value());
    const std::size_t asked = site.server.Seen().size();
    ASSERT_FALSE(site.run({t}, data)[0].Err.has_value());
    std::vector<std::string> paths;
    const auto seen = site.server.Seen();
    for (std::size_t i = asked; i < seen.size(); ++i) {
      if (seen[i].method == "GET") paths.push_back(seen[i].path);
    }
    std::string object;
    for (const auto& e : publishedList(site).Entries) {
      if (e.Path == "zorvent-extension/manifest.json") object = e.Object;
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/downloads/files/" + site.listName(),
                                               "/downloads/files/" + object}));
    EXPECT_FALSE(Exists(LastListPath(data)));
    EXPECT_FALSE(Exists(LastListPath(data) + ".tmp"));
  }
}

// A release with a script large enough that a patch to it pays.
Files patchRelease(const std::string& version) {
  Files f = baseRelease(version);
  std::string big = "// build " + version + "\n";
  for (int i = 0; i < 400; ++i) {
    big += "export function f" + std::to_string(i) + "(x) { return x + " +
           std::to_string(i * 7919 % 1000) + "; }\n";
  }
  f["lib/big.js"] = big;
  // Unchanged and hard to compress: the archive weighs more than twice what
  // the changed script does.
  std::string& data = f["lib/data.txt"];
  for (int i = 0; i < 200; ++i) data += digest::Sha256Hex(std::to_string(i)) + "\n";
  return f;
}

// The published list changed by edit, signed into the release.
void forgeList(Site& site, const std::function<void(manifest::FileList&)>& edit) {
  manifest::FileList list = publishedList(site);
  edit(list);
  const std::string stored = squeeze::Deflate(manifest::EncodeFileList(list));
  site.server.Serve(kHost, "/downloads/files/hostile", stored);
  site.rel.FileList = manifest::Asset{.URL = kFilesURL + "/hostile",
                                      .Sha256 = digest::Sha256Hex(stored),
                                      .Size = std::int64_t(stored.size())};
}

manifest::ListEntry* entryOf(manifest::FileList& list, const std::string& place) {
  for (auto& e : list.Entries) {
    if (e.Path == "zorvent-extension/" + place) return &e;
  }
  return nullptr;
}

// A changed file comes as a patch when the folder holds the content it is
// from and the patch is smaller than the object; a patch that fails in any
// way gives way to the object, and an object that fails to the archive.
// Every way ends with the folder the archive leaves.
TEST(FilesUpdate, PatchesComeForWhatTheFolderHolds) {
  const Files v1 = patchRelease("1.0"), v2 = patchRelease("2.0");
  const std::string bigFrom = digest::Sha256Hex(v1.at("lib/big.js"));
  const std::string bigTo = digest::Sha256Hex(v2.at("lib/big.js"));
  const std::string bigPatch = "/downloads/files/" + manifest::PatchName(bigFrom, bigTo);
  struct Case {
    const char* name;
    std::function<void(Files& folder)> edit;  // the folder before the update
    std::function<void(Site&)> serve;         // what the site does instead
    int patches, objects, archive;            // requests
    const char* note;                         // a line of the log
  } cases[] = {
      {"the folder holds the old contents", [](Files&) {}, [](Site&) {}, 2, 2, 0, "패치 2개"},
      {"a script edited by hand", [](Files& f) { f["lib/big.js"] += "// mine\n"; }, [](Site&) {}, 1,
       2, 0, "패치 1개"},
      {"the old script kept under another name",
       [&v1](Files& f) {
         f["lib/moved.js"] = v1.at("lib/big.js");
         f.erase("lib/big.js");
       },
       [](Site&) {}, 2, 2, 0, "패치 2개"},
      {"a missing patch", [](Files&) {},
       [&](Site& site) {
         site.server.On(kHost, bigPatch,
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
       },
       2, 3, 0, "패치 대신 객체"},
      {"a patch that makes another file", [](Files&) {},
       [&](Site& site) {
         const std::string wrong = patch::Make(v1.at("lib/big.js"), "something else entirely");
         site.server.Serve(kHost, bigPatch, wrong);
         forgeList(site, [&wrong](manifest::FileList& list) {
           auto& p = entryOf(list, "lib/big.js")->Patches.at(0);
           p.Sha256 = digest::Sha256Hex(wrong);
           p.Stored = std::int64_t(wrong.size());
         });
       },
       2, 3, 0, "목록과 다름"},
      {"a patch no smaller than its object", [](Files&) {},
       [](Site& site) {
         forgeList(site, [](manifest::FileList& list) {
           auto* e = entryOf(list, "lib/big.js");
           e->Patches.at(0).Stored = e->Stored;
         });
       },
       1, 2, 0, "패치 1개"},
      {"a missing patch and object", [](Files&) {},
       [&](Site& site) {
         std::string object;
         for (const auto& e : publishedList(site).Entries) {
           if (e.Path == "zorvent-extension/lib/big.js") object = e.Object;
         }
         for (const std::string& p : {bigPatch, "/downloads/files/" + object}) {
           site.server.On(
               kHost, p, [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
         }
       },
       -1, -1, 1, "zip 전체를 받음"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    site.oneFolder = true;
    site.publish(entriesOf(v1), "1.0");
    site.publish(entriesOf(v2), "2.0");
    c.serve(site);
    Files folder = v1;
    c.edit(folder);
    const std::string t = site.dir / "ext";
    Plant(t, folder);
    (void)site.take();
    const auto out = site.run({t}, site.dir / "data");
    ASSERT_EQ(out[0].Result, state::Verdict::Updated) << (out[0].Err ? out[0].Err->text() : "");
    // The folder's own files stay beside the release's, as the archive leaves them.
    Files want = folder;
    for (const auto& [p, content] : v2) want[p] = content;
    EXPECT_EQ(ContentsWithoutStatus(t), want);
    const Site::Counts counts = site.take();
    if (c.archive == 0) {
      EXPECT_EQ(counts.patches, c.patches);
      EXPECT_EQ(counts.objects, c.objects);
    }
    EXPECT_EQ(counts.archive, c.archive);
    const auto lines = testing::LogEntries(site.dir / "data");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&c](const std::string& l) {
      return l.find(c.note) != l.npos;
    })) << c.note;
    EXPECT_FALSE(Exists(site.dir / "data/work"));
  }
}

// The toolkit publishes patches from the last three releases in the folder
// and no others, none that is not smaller than its object, and keeps a
// patch it published before byte for byte.
TEST(FilesPublish, PatchesFromTheLastThreeReleases) {
  Site site;
  site.oneFolder = true;
  std::vector<std::string> big;
  for (const char* v : {"1.0", "2.0", "3.0", "4.0", "5.0"}) {
    const Files f = patchRelease(v);
    big.push_back(digest::Sha256Hex(f.at("lib/big.js")));
    site.publish(entriesOf(f), v);
  }
  const manifest::FileList list = publishedList(site);
  std::map<std::string, const manifest::ListEntry*> by;
  for (const auto& e : list.Entries)
    by[e.Path.substr(std::string("zorvent-extension/").size())] = &e;
  std::set<std::string> from;
  for (const auto& p : by.at("lib/big.js")->Patches) {
    from.insert(p.From);
    const std::string bytes = site.published.at(manifest::PatchName(p.From, big[4]));
    EXPECT_EQ(digest::Sha256Hex(bytes), p.Sha256);
    EXPECT_EQ(std::int64_t(bytes.size()), p.Stored);
    EXPECT_LT(p.Stored, by.at("lib/big.js")->Stored);
  }
  EXPECT_EQ(from, (std::set<std::string>{big[1], big[2], big[3]}));
  EXPECT_TRUE(by.at("a.js")->Patches.empty()) << "unchanged";
  EXPECT_TRUE(by.at("manifest.json")->Patches.size() == 3);
  // Published again, the release is the same list and the same patches.
  const std::string again = site.listName();
  const auto before = site.published;
  site.publish(entriesOf(patchRelease("5.0")), "5.0");
  EXPECT_EQ(site.listName(), again);
  EXPECT_EQ(site.published, before);
}

// A release after one that changed every file carries no patch from before
// that one: an updater there takes the archive, and such patches would only
// make the next lists longer (and the list that drops them a large delta).
TEST(FilesPublish, NoPatchesFromAReleaseTheArchiveWouldServe) {
  Site site;
  site.oneFolder = true;
  const Files one = patchRelease("1.0");
  Files two = patchRelease("2.0");
  for (auto& [place, content] : two) {
    if (place != "manifest.json") content += "\n// every file changed\n";
  }
  Files three = two;
  three["manifest.json"] = ManifestOf("3.0");
  three["lib/big.js"] = patchRelease("3.0").at("lib/big.js");
  site.publish(entriesOf(one), "1.0");
  site.publish(entriesOf(two), "2.0");
  for (const auto& e : publishedList(site).Entries) {
    EXPECT_TRUE(e.Patches.empty()) << e.Path << ": every file changed since 1.0";
  }
  site.publish(entriesOf(three), "3.0");
  const std::string fromTwo = digest::Sha256Hex(two.at("lib/big.js"));
  for (const auto& e : publishedList(site).Entries) {
    SCOPED_TRACE(e.Path);
    const bool changed = e.Path.ends_with("/lib/big.js") || e.Path.ends_with("/manifest.json");
    ASSERT_EQ(e.Patches.size(), changed ? 1u : 0u);
    if (e.Path.ends_with("/lib/big.js")) {
      EXPECT_EQ(e.Patches[0].From, fromTwo);
    }
  }
}

// Every file below root last changed an hour ago, as a folder's files had
// long before an update came.
void backdate(const std::string& root) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file())
      fs::last_write_time(e.path(), e.last_write_time() - std::chrono::hours(1));
  }
}

// A release that adds one file to a folder of 1.0, for the tests that break
// a per-file update at each of its file operations in turn.
struct InTurn {
  Site site;
  const Files old = baseRelease("1.0");
  Files updated = baseRelease("2.0");
  // Each run starts beside a backup of 1.0 and a record of an earlier update
  // that describes the folder and the backup, so that the record's reads and
  // the comparisons by digest fail in turn too.
  bool withRecord = false;

  void seed(const std::string& t, const std::string& data) {
    Plant(t, old);
    keepList(data);
    if (!withRecord) return;
    const std::string backup = BackupDir(data, t);
    Plant(backup, old);
    backdate(t);
    backdate(backup);
    DigestRecord r{.target = t,
                   .since = KnownOf(*file::Stat(data, file::Links::Follow), "").modified};
    for (const auto& [place, content] : old) {
      for (const auto& [root, into] : {std::pair{t, &r.files}, std::pair{backup, &r.backup}}) {
        auto st = file::Stat(root + "/" + place, file::Links::NoFollow);
        ASSERT_TRUE(st.ok());
        into->emplace(place, KnownOf(*st, digest::Sha256Hex(content)));
      }
    }
    ASSERT_TRUE(WriteDigests(data, r, file::OS()).ok());
  }

  std::string kept;  // with deltas: the list the data folders kept, 1.0's

  explicit InTurn(bool deltas = false) {
    site.lanes = 1;  // every run's operations in the same order
    site.deltas = deltas;
    // 1.0 published before, so that 2.0's manifest.json comes as a patch.
    site.oneFolder = true;
    site.publish(entriesOf(old), "1.0");
    if (deltas) kept = manifest::EncodeFileList(publishedList(site));
    std::vector<ZipEntry> next = entriesOf(baseRelease("2.0"));
    next.push_back(testing::File("zorvent-extension/new.js", "new"));
    site.publish(next, "2.0");
    updated["new.js"] = "new";
  }
  // A whole per-file update of a fresh folder, its operations counted; its
  // manifest.json came as a patch.
  void countOperations(FailingFS& counting) {
    seed(site.dir / "t0", site.dir / "d0");
    (void)site.take();
    ASSERT_EQ(
        site.run({site.dir / "t0"}, site.dir / "d0", true, Reinstall::No, &counting)[0].Result,
        state::Verdict::Updated);
    counted = site.take();
    ASSERT_EQ(counted.patches, 1);
    ASSERT_EQ(counted.objects, 2) << "the patch and new.js";
  }
  Site::Counts counted;  // the requests of the counted update
  // A data folder that kept 1.0's list, with deltas.
  void keepList(const std::string& data) {
    if (kept.empty()) return;
    fs::create_directories(data);
    KeepLastList(data, kept, file::OS());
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
    for (const auto& r : Recover(data, consts::IdentityFragment(), file::OS())) {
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
  const Files v1 = fiveHundred("1.0");
  const Files v2 = tenChanged(v1, "2.0", 0), v3 = tenChanged(v2, "3.0", 100);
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
  struct Case {
    std::size_t lanes;
    bool deltas, recorded;
  };
  for (const Case c : {Case{1, false, false}, Case{0, false, false}, Case{1, true, false},
                       Case{1, false, true}, Case{0, false, true}}) {
    const bool deltas = c.deltas;
    const std::size_t lanes = c.lanes;
    SCOPED_TRACE(lanes == 1 ? "one lane" : "side by side");
    SCOPED_TRACE(deltas ? "the list against 1.0's" : "the whole list");
    SCOPED_TRACE(c.recorded ? "beside a record and a backup" : "first update");
    InTurn f(deltas);
    f.withRecord = c.recorded;
    f.site.lanes = lanes;
    const std::size_t flushLanes = lanes == 1 ? 1 : 8;
    FailingFS counting;
    counting.reads = true;
    counting.flushLanes = flushLanes;
    f.countOperations(counting);
    const Site::Counts counted = f.counted;
    ASSERT_EQ(counted.archive, 0);
    ASSERT_EQ(counted.delta, deltas ? 1 : 0);
    ASSERT_EQ(counted.list, deltas ? 0 : 1);
    const int count = counting.calls;
    for (int k = 1; k <= count; ++k) {
      const std::string t = f.site.dir / ("t" + std::to_string(k));
      const std::string data = f.site.dir / ("d" + std::to_string(k));
      f.seed(t, data);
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
    bool deltas, recorded;
  } ways[] = {{1, 0, false, false},      {1, 0, true, false},       {1, 0, false, true},
              {kLanes, 1, false, false}, {kLanes, 2, false, false}, {kLanes, 3, false, false}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.lanes == 1 ? std::string("one lane")
                                : fmt::format("{} lanes, seed {}", way.lanes, way.seed));
    SCOPED_TRACE(way.deltas ? "the list against 1.0's" : "the whole list");
    SCOPED_TRACE(way.recorded ? "beside a record and a backup" : "first update");
    InTurn f(way.deltas);
    f.withRecord = way.recorded;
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
    ASSERT_EQ(f.counted.delta, way.deltas ? 1 : 0);
    const int count = counting.calls;
    int died = 0;
    for (int k = 1; k <= count; ++k) {
      SCOPED_TRACE(std::to_string(k) + " of " + std::to_string(count));
      const std::string t = f.site.dir / ("t" + std::to_string(k));
      const std::string data = f.site.dir / ("d" + std::to_string(k));
      f.seed(t, data);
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

// Reads, through the platform, of the files below `under`: each path opened
// to be read or read whole, by its place ("a/b.js"). Several threads may
// share it.
class ReadsFS : public file::SystemOps {
 public:
  explicit ReadsFS(std::string under) : under_(std::move(under)) {}
  Result<std::string> ReadFile(const std::string& p) override {
    note(p);
    return SystemOps::ReadFile(p);
  }
  Result<file::Handle> Open(const std::string& p, file::How how) override {
    if (how.access == file::Access::Read) note(p);
    return SystemOps::Open(p, how);
  }
  std::set<std::string> places() {
    std::lock_guard<std::mutex> lock(mu_);
    return places_;
  }

 private:
  void note(const std::string& p) {
    if (!p.starts_with(under_ + "/")) return;
    std::lock_guard<std::mutex> lock(mu_);
    places_.insert(p.substr(under_.size() + 1));
  }
  std::string under_;
  std::mutex mu_;
  std::set<std::string> places_;
};

// The folder's record as if the update that wrote it had come an hour after
// the files it names last changed (a record's pass must begin well after a
// file's last change for its entry to count).
void age(const std::string& data, const std::string& t) {
  auto r = ReadDigests(data, t, file::OS());
  ASSERT_TRUE(r.has_value()) << "the update left a record";
  r->since += std::chrono::nanoseconds(std::chrono::hours(1)).count();
  ASSERT_TRUE(WriteDigests(data, *r, file::OS()).ok());
}

// A folder of 60 files and releases that each change 10 of them.
struct Sixty {
  Files v1{{"manifest.json", ManifestOf("1.0")}};
  Sixty() {
    for (int i = 0; i < 60; ++i) v1[name(i)] = "file " + std::to_string(i) + std::string(100, 'x');
  }
  static std::string name(int i) {
    return "d" + std::to_string(i % 6) + "/f" + std::to_string(i) + ".js";
  }
  // The same length, other bytes.
  static std::string changed(const std::string& c) {
    std::string out = c;
    out.back() = out.back() == 'y' ? 'z' : 'y';
    return out;
  }
  static Files next(Files files, const std::string& version, int from) {
    files["manifest.json"] = ManifestOf(version);
    for (int i = from; i < from + 10; ++i) files[name(i)] = changed(files[name(i)]);
    return files;
  }
};

TEST(Digests, RoundTripAndDamage) {
  DigestRecord r{.target = "/home/u/ext", .since = 1'740'832'496'000'000'000};
  r.files["a/b.js"] = {
      .identity = {1, 2}, .size = 3, .modified = 4, .sha256 = std::string(64, 'a')};
  r.files["with space.js"] = {
      .identity = {5, 6}, .size = 0, .modified = -7, .sha256 = std::string(64, 'b')};
  r.backup["a/b.js"] = {
      .identity = {8, 9}, .size = 3, .modified = 4, .sha256 = std::string(64, 'a')};
  const std::string bytes = EncodeDigests(r);
  ASSERT_EQ(DecodeDigests(bytes), r);
  for (std::size_t cut : {std::size_t(0), std::size_t(10), bytes.size() / 2, bytes.size() - 1}) {
    EXPECT_FALSE(DecodeDigests(bytes.substr(0, cut)).has_value()) << "cut at " << cut;
  }
  for (std::size_t at = 0; at < bytes.size(); at += 7) {
    std::string bad = bytes;
    bad[at] = char(bad[at] ^ 1);
    EXPECT_FALSE(DecodeDigests(bad).has_value()) << "byte " << at << " changed";
  }
  DigestRecord odd = r;
  odd.files["line\nbreak.js"] = r.files["a/b.js"];
  EXPECT_EQ(DecodeDigests(EncodeDigests(odd)), r) << "a name with a line break is left out";
}

// After an update, the next one reads only the files that changed since the
// record's pass looked at them: the folder's are hashed and its backup's
// compared by their recorded digests; the files the last two updates wrote
// are read (the last one's because it wrote them, the one before's because
// its backup copied them) and those this one writes, no other. Without the
// record every file is read.
TEST(FilesUpdate, TheRecordSparesTheFilesThatDidNotChange) {
  for (std::size_t lanes : {1, 0}) {
    SCOPED_TRACE(lanes == 1 ? "one lane" : "side by side");
    Site site;
    site.lanes = lanes;
    const std::string t = site.dir / "t", data = site.dir / "data";
    const Sixty six;
    const Files v2 = Sixty::next(six.v1, "2.0", 0), v3 = Sixty::next(v2, "3.0", 20),
                v4 = Sixty::next(v3, "4.0", 40), v5 = Sixty::next(v4, "5.0", 50);
    Plant(t, six.v1);
    backdate(t);
    std::set<std::string> last;
    for (const auto& [to, version] : {std::pair{&v2, "2.0"}, {&v3, "3.0"}, {&v4, "4.0"}}) {
      site.publish(entriesOf(*to), version);
      ReadsFS reads(t);
      const auto out = site.run({t}, data, true, Reinstall::No, &reads);
      ASSERT_EQ(out[0].Result, state::Verdict::Updated) << version;
      ASSERT_TRUE(ContentsWithoutStatus(t) == *to) << version;
      age(data, t);
      last = reads.places();
    }
    std::set<std::string> expected{"manifest.json", state::kStatusFile};
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) expected.insert(Sixty::name(i));
    for (int i = 20; i < 30; ++i) expected.insert(Sixty::name(i));
    // and those it writes, which the overwrite compares with the release's
    // (of the same size) before it writes them
    for (int i = 40; i < 50; ++i) expected.insert(Sixty::name(i));
    EXPECT_EQ(last, expected);
    EXPECT_TRUE(ContentsWithoutStatus(BackupDir(data, t)) == v3);

    ASSERT_TRUE(fs::remove(DigestsPath(data, t)));
    site.publish(entriesOf(v5), "5.0");
    ReadsFS reads(t);
    ASSERT_EQ(site.run({t}, data, true, Reinstall::No, &reads)[0].Result, state::Verdict::Updated);
    EXPECT_TRUE(ContentsWithoutStatus(t) == v5);
    EXPECT_EQ(reads.places().size(), v4.size() + 1) << "every file, the status file too";
  }
}

// A file changed by hand is never taken for what the record says: its
// content with a new time, its content with the time put back when its last
// change was within the record's tick (its pass began less than the margin
// after it), or the file replaced by another of the same size and time — the
// update reads it and puts the release's file back. The limit: content
// changed in place long after the record, with size and time put back as
// they were, leaves every recorded field standing, so the edit stays, as it
// stays in a version control's work tree; --force reads every file and puts
// it back. A record that is damaged, another folder's, writable by others or
// a link is no record: every file is read.
TEST(FilesUpdate, HandChangesAndBadRecordsAreNeverTrusted) {
  enum class Change { Edit, EditTimeBack, Replace, None };
  enum class Record { Kept, Damaged, Foreign, OthersWrite, Link };
  struct Case {
    const char* name;
    bool recent;  // the file was written again just before the record's pass
    Change change;
    Record record;
    bool force;
    bool restored;  // the hand-changed file is read and the release's again
    bool readsAll;  // an untouched file is read too
  } cases[] = {
      {"edited", false, Change::Edit, Record::Kept, false, true, false},
      // The record's backup entries are as recent: the backup is compared by reading.
      {"edited within the record's tick, time put back", true, Change::EditTimeBack, Record::Kept,
       false, true, true},
      {"replaced by a file of the same size and time", false, Change::Replace, Record::Kept, false,
       true, false},
      {"edited long after, size and time put back", false, Change::EditTimeBack, Record::Kept,
       false, false, false},
      {"the same, --force", false, Change::EditTimeBack, Record::Kept, true, true, true},
      {"record damaged", false, Change::None, Record::Damaged, false, false, true},
      {"record of another folder", false, Change::None, Record::Foreign, false, false, true},
      {"record others may write", false, Change::None, Record::OthersWrite, false, false, true},
      {"record is a link", false, Change::None, Record::Link, false, false, true},
  };
  Site site;
  const Sixty six;
  const Files v2 = Sixty::next(six.v1, "2.0", 0), v3 = Sixty::next(v2, "3.0", 20),
              v4 = Sixty::next(v3, "4.0", 50);
  const std::string hand = Sixty::name(45), untouched = Sixty::name(35);  // in every version
  auto dirs = [&site](std::size_t i) {
    return std::pair{site.dir / ("t" + std::to_string(i)), site.dir / ("data" + std::to_string(i))};
  };
  // Two updates: the second one's record holds the folder's files and the
  // files its backup shares with the one before.
  site.publish(entriesOf(v2), "2.0");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto [t, data] = dirs(i);
    Plant(t, six.v1);
    backdate(t);
    ASSERT_EQ(site.run({t}, data)[0].Result, state::Verdict::Updated);
    age(data, t);
  }
  site.publish(entriesOf(v3), "3.0");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto [t, data] = dirs(i);
    if (cases[i].recent) testing::WriteFile(t + "/" + hand, v3.at(hand));
    ASSERT_EQ(site.run({t}, data)[0].Result, state::Verdict::Updated);
    if (!cases[i].recent) age(data, t);
  }
  site.publish(entriesOf(v4), "4.0");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto [t, data] = dirs(i);
    const std::string file = t + "/" + hand, record = DigestsPath(data, t);
    const auto was = fs::last_write_time(file);
    const std::string edited = Sixty::changed(v3.at(hand));
    switch (c.change) {
      case Change::Edit:
        testing::WriteFile(file, edited);
        break;
      case Change::EditTimeBack: {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out << edited;
        out.close();
        fs::last_write_time(file, was);
        break;
      }
      case Change::Replace:
        testing::WriteFile(file + ".new", edited);
        fs::last_write_time(file + ".new", was);
        fs::rename(file + ".new", file);
        break;
      case Change::None:
        break;
    }
    switch (c.record) {
      case Record::Kept:
        break;
      case Record::Damaged: {
        std::string bytes = testing::ReadFile(record);
        bytes[bytes.size() / 2] ^= 1;
        testing::WriteFile(record, bytes);
        break;
      }
      case Record::Foreign:
        fs::copy_file(DigestsPath(dirs(0).second, dirs(0).first), record,
                      fs::copy_options::overwrite_existing);
        break;
      case Record::OthersWrite:
        fs::permissions(record, fs::perms::others_write, fs::perm_options::add);
        break;
      case Record::Link:
        fs::rename(record, record + ".real");
        fs::create_symlink(record + ".real", record);
        break;
    }
    ReadsFS reads(t);
    const auto out = site.run({t}, data, true, c.force ? Reinstall::Yes : Reinstall::No, &reads);
    ASSERT_EQ(out[0].Result, state::Verdict::Updated);
    Files expected = v4;
    if (c.change != Change::None && !c.restored) expected[hand] = edited;
    EXPECT_TRUE(ContentsWithoutStatus(t) == expected);
    EXPECT_EQ(reads.places().count(hand) != 0, c.restored || c.readsAll);
    EXPECT_EQ(reads.places().count(untouched) != 0, c.readsAll);
    EXPECT_EQ(site.take().archive, 0);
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
