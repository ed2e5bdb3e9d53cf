/*
 * Checks a site folder, works out the order in which its files may go live, and copies them into a
 * served folder. CheckSite follows the manifests to the files they name, in the site or the live
 * folder, and gathers the problems into one error. PublishOrder verifies signatures and builds the
 * steps, which PublishTo carries out and PlanText prints. The order keeps readers whole: objects
 * first, then lists, key sets, the default manifests and at last the channels, so that what a
 * manifest names is in place before it.
 */
#include "release/publish.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "apply/copy.h"
#include "apply/download.h"
#include "apply/version.h"
#include "base/file.h"
#include "base/path.h"
#include "base/platform/fs.h"
#include "base/squeeze.h"
#include "consts/consts.h"
#include "manifest/filelist.h"
#include "manifest/listdelta.h"
#include "manifest/manifest.h"
#include "release/keysets.h"
#include "release/make.h"
#include "state/channel.h"
#include "ui/toolkit.h"

namespace zorvent::release {
namespace {

// For names whose content is not meant to change: a cache may keep them for 31536000 seconds (365
// days) without asking again. A name that gets rewritten must not go into such a step, or clients
// would stay on the old bytes.
constexpr const char* kForever = "public, max-age=31536000, immutable";
// A cache may store these but must revalidate before reuse, as names such as latest.json are
// replaced in place.
constexpr const char* kFresh = "no-cache";
const char* const kManifests[] = {"latest.json", "updater.json"};

// rfind at position 0 is a prefix test. Lists and list deltas go in a step after the objects,
// since a live list must find its objects already there.
bool isList(const std::string& rel) {
  return rel.rfind("files/list-", 0) == 0 || rel.rfind("files/delta-", 0) == 0;
}

// The key set chain: keys/<N>.json and keys.json, each with its ".sig".
bool isKeySetFile(const std::string& rel) {
  return rel.rfind("keys/", 0) == 0 || rel == "keys.json" || rel == "keys.json.sig";
}

// Checks a manifest (of kind name, at rel) and its signature as updaters do:
// under the site's newest key set, else with the built-in keys (a failure
// then prefixed with builtInWhy).
Result<void> verifyPair(const std::string& name, const std::string& rel, const std::string& text,
                        const std::string& sig, const manifest::HeldSet& newest,
                        const std::vector<std::string>& keys, const std::string& builtInWhy) {
  // Version 1 means no key set beyond the built-in keys; PublishOrder likewise starts its chain of
  // files at version 2.
  if (newest.set.version > 1) {
    if (auto r = CheckManifest(name, text, sig, newest, keys); !r.ok()) {
      return r.error().Prefixed(
          fmt::format("{} does not verify under key set version {}: ", rel, newest.set.version));
    }
  } else if (auto r = manifest::Verify(text, sig, keys); !r.ok()) {
    return r.error().Prefixed(builtInWhy);
  }
  return Ok();
}

// "channels/<name>/latest.json" (or its ".sig") for a valid channel name:
// the channel's name, else nothing.
std::optional<std::string> channelOf(const std::string& rel) {
  // For channels/beta/latest.json the head is 9 characters long and the next slash is at 13, so
  // name is beta and leaf is latest.json. A deeper path leaves a slash in leaf and fails the
  // comparison below.
  const std::string head = "channels/";
  if (rel.rfind(head, 0) != 0) return std::nullopt;
  const auto slash = rel.find('/', head.size());
  if (slash == std::string::npos) return std::nullopt;
  const std::string name = rel.substr(head.size(), slash - head.size()),
                    leaf = rel.substr(slash + 1);
  if (!state::ValidChannel(name) || name == state::kStableChannel) return std::nullopt;
  if (leaf != "latest.json" && leaf != "latest.json.sig") return std::nullopt;
  return name;
}

// PublishOrder uses this to keep manifests and their signatures out of the object step, where they
// would go live too early and be cached for a year.
bool isManifestFile(const std::string& rel) {
  for (const char* m : kManifests) {
    if (rel == m || rel == std::string(m) + ".sig") return true;
  }
  return channelOf(rel).has_value();
}

// Each channel's manifest, verified like the default ones, as a step of its
// own after them (a channel is never live before the default release).
Result<std::vector<Step>> channelSteps(const std::string& site, const std::vector<std::string>& all,
                                       const std::vector<std::string>& keys,
                                       const manifest::HeldSet& newest) {
  // The set merges a manifest and its signature into one name. A signature alone is enough to add
  // the name, so a missing manifest is reported below and not passed over.
  std::set<std::string> names;
  for (const std::string& rel : all) {
    if (auto name = channelOf(rel)) names.insert(*name);
  }
  std::vector<Step> steps;
  for (const std::string& name : names) {
    const std::string rel = "channels/" + name + "/latest.json";
    const std::string doc = path::Join({site, rel});
    if (!file::Exists(doc)) return Error::Text(rel + " is missing beside its signature in " + site);
    const std::string text = ZV_TRY(file::Read(doc));
    auto sig = file::Read(doc + ".sig");
    if (!sig.ok()) return Error::Text(fmt::format("{}.sig is missing beside {}", rel, doc));
    ZV_TRY(verifyPair("latest.json", rel, text, *sig, newest, keys,
                      fmt::format("{} does not verify with the built-in keys: ", rel)));
    steps.push_back({fmt::format("the {} channel's latest.json and its signature, together", name),
                     {rel + ".sig", rel},
                     kFresh});
  }
  return steps;
}

// Writes content to path through a flushed temporary file in the same
// folder, not yet renamed; gives the temporary name.
Result<std::string> stage(const std::string& path, const std::string& content) {
  ZV_TRY(file::MkdirAll(path::Dir(path), 0755));
  // In the same folder, so that the later rename stays within one file system. The name is fixed:
  // a leftover from a broken run is truncated and reused, and PublishOrder skips files with this
  // suffix.
  const std::string tmp = path + ".publishing";
  file::Handle h = ZV_TRY(file::Handle::Open(
      tmp, {.access = file::Access::Write, .create = file::Create::Truncate, .perm = 0644}));
  ZV_TRY(h.Write(content));
  // Synced before the rename, so that a crash does not leave the final name on content that never
  // reached the disk.
  ZV_TRY(h.Sync());
  ZV_TRY(h.Close());
  return tmp;
}

// The largest file the check reads: beyond the updater's own bounds.
constexpr std::int64_t kMaxNamed = std::int64_t(1) << 32;

// The problems of one publication, each on a line of its own.
struct Problems {
  std::vector<std::string> lines;
  void add(std::string line) { lines.push_back(std::move(line)); }
};

// A refusal's text without its kind's word: the list is headed by it once.
std::string withoutKind(const Error& e) {
  const std::string prefix = std::string(KindText(Kind::Verify)) + ": ";
  const std::string& t = e.text();
  return t.starts_with(prefix) ? t.substr(prefix.size()) : t;
}

// Where a named file is: in the site (to go up), else already live.
struct Found {
  std::string path;
  bool live = false;
};

// The site is searched first because its copy is the one that would go up over the live one. An
// empty live means there is no served folder to fall back on, and anything but a regular file does
// not count.
std::optional<Found> locate(const std::string& site, const std::string& live,
                            const std::string& rel) {
  for (const auto& [dir, isLive] : {std::pair{site, false}, std::pair{live, true}}) {
    if (dir.empty()) continue;
    const std::string p = path::Join({dir, rel});
    auto st = file::Stat(p);
    if (st.ok() && st->type == file::Type::Regular) return Found{p, isLive};
  }
  return std::nullopt;
}

// One file a manifest names: there, with its size and digest. Gives its path.
std::optional<std::string> named(const std::string& site, const std::string& live,
                                 const std::string& doc, const std::string& what,
                                 const std::string& url, const std::string& sha256,
                                 std::int64_t size, Problems& problems) {
  // Adds at most one problem per call, the first of URL, place, reading and content to fail, since
  // each test needs the one before. The returned path lets checkExt open the list it has just
  // checked.
  auto rel = ServedPath(url);
  if (!rel.ok()) {
    problems.add(ui::Tool("namedBad", {doc, what, url, rel.error().text()}));
    return std::nullopt;
  }
  auto found = locate(site, live, *rel);
  if (!found) {
    problems.add(
        ui::Tool("namedMissing",
                 {doc, what, url, *rel, live.empty() ? site : ui::Tool("andFrom", {site, live})}));
    return std::nullopt;
  }
  auto sum = SumOf(found->path, kMaxNamed);
  if (!sum.ok()) {
    problems.add(ui::Tool("namedBad", {doc, what, url, sum.error().text()}));
    return std::nullopt;
  }
  if (sum->size != size || sum->sha256 != sha256) {
    problems.add(ui::Tool("namedDiffers", {doc, what, url, std::to_string(size), sha256,
                                           found->path, std::to_string(sum->size), sum->sha256}));
    return std::nullopt;
  }
  return found->path;
}

// The live document's version, when the served folder has one that reads.
std::string liveVersion(const std::string& live, const std::string& name) {
  // An empty result means there is no live version to compare with: no folder, no document, or one
  // that does not decode. checkVersion then lets the new version through.
  if (live.empty()) return "";
  auto text = file::Read(path::Join({live, name}));
  if (!text.ok()) return "";
  if (name.ends_with("latest.json")) {
    manifest::ExtRelease r;
    return manifest::Decode(*text, r).ok() ? r.Version : "";
  }
  manifest::UpdaterRelease r;
  return manifest::Decode(*text, r).ok() ? r.Version : "";
}

void checkVersion(const std::string& live, const std::string& name, const std::string& version,
                  const SiteRules& rules, Problems& problems) {
  const std::string was = liveVersion(live, name);
  // An equal version passes, so a release can be published again. With 1.4.0 live, 1.3.9 is a
  // problem unless rules.replaceNewer is set, while 1.4.0 and 1.5.0 are not.
  if (was.empty() || rules.replaceNewer || apply::CompareVersions(version, was) >= 0) return;
  problems.add(ui::Tool("lower", {name, version, was, was, version}));
}

// name: latest.json, or a channel's (channels/<name>/latest.json).
void checkExt(const std::string& site, const std::string& live, const std::string& name,
              const std::string& text, const SiteRules& rules, Problems& problems) {
  manifest::ExtRelease r;
  if (auto d = manifest::Decode(text, r); !d.ok()) {
    // Without a decoded manifest there is nothing more to check. An expiry or version problem is
    // only noted and the checks go on, so that one run shows them together.
    problems.add(name + ": " + d.error().text());
    return;
  }
  if (auto v = CheckValidity(name, r.Expires, rules.now, rules.margin); !v.ok()) {
    problems.add(withoutKind(v.error()));
  }
  checkVersion(live, name, r.Version, rules, problems);
  named(site, live, name, ui::Tool("theArchive"), r.File, r.Sha256, r.Size, problems);
  if (!r.FileList) return;
  auto list = named(site, live, name, ui::Tool("theFileList"), r.FileList->URL, r.FileList->Sha256,
                    r.FileList->Size, problems);
  if (!list) return;
  auto stored = file::Read(*list);
  // Each stage passes on the error of the one before, so the single test of entries covers
  // reading, inflating and decoding.
  auto inflated = stored.ok() ? squeeze::InflateText(*stored, manifest::kMaxFileListText)
                              : Result<std::string>(stored.error());
  auto entries = inflated.ok() ? manifest::DecodeFileList(*inflated)
                               : Result<manifest::FileList>(inflated.error());
  if (!entries.ok()) {
    problems.add(
        ui::Tool("namedBad", {name, ui::Tool("theFileList"), *list, entries.error().text()}));
    return;
  }
  auto resolved = manifest::ResolveURL(consts::BaseURL(), r.FileList->URL);
  const std::string listURL = resolved.ok() ? *resolved : r.FileList->URL;
  std::set<std::string> seen;
  for (const manifest::ListEntry& e : entries->Entries) {
    if (e.Kind != manifest::ListEntry::Type::File || !seen.insert(e.Object).second) continue;
    named(site, live, ui::Tool("theFileList"), ui::Tool("theObject", {e.Path}),
          manifest::ObjectURL(listURL, e.Object), e.Object, e.Stored, problems);
    for (const manifest::ListPatch& p : e.Patches) {
      // The name has to be built as AddPatches builds it, from the digests of the old and new
      // content. The digest checked is another one, that of the patch's own bytes.
      named(site, live, ui::Tool("theFileList"), ui::Tool("thePatch", {e.Path}),
            manifest::ObjectURL(listURL, manifest::PatchName(p.From, e.Sha256)), p.Sha256, p.Stored,
            problems);
    }
  }
  if (!r.ListDeltas) return;
  for (const manifest::DeltaRef& d : *r.ListDeltas) {
    if (!d.Published()) continue;  // the figures alone
    named(site, live, name, ui::Tool("theListDelta"), manifest::DeltaURL(listURL, d.Sha256),
          d.Sha256, d.Size, problems);
  }
}

void checkUpdater(const std::string& site, const std::string& live, const std::string& text,
                  const SiteRules& rules, Problems& problems) {
  manifest::UpdaterRelease r;
  if (auto d = manifest::Decode(text, r); !d.ok()) {
    problems.add("updater.json: " + d.error().text());
    return;
  }
  if (auto v = CheckValidity("updater.json", r.Expires, rules.now, rules.margin); !v.ok()) {
    problems.add(withoutKind(v.error()));
  }
  checkVersion(live, "updater.json", r.Version, rules, problems);
  for (const auto& [key, asset] : r.Files) {
    named(site, live, "updater.json", ui::Tool("theBuild", {key}), asset.URL, asset.Sha256,
          asset.Size, problems);
  }
}

}  // namespace

Result<std::string> ServedPath(const std::string& url) {
  const std::string resolved = ZV_TRY(manifest::ResolveURL(consts::BaseURL(), url));
  auto u = manifest::ParseURL(resolved);
  if (!u) return Error::Text(ui::Tool("notURL"));
  const std::string head = u->scheme + "://" + u->host;
  std::string p = u->text.substr(0, u->text.find_first_of("?#"));
  // The cut below goes by length, so the text must really begin with this scheme and host;
  // otherwise the wrong characters would be removed.
  if (!p.starts_with(head)) return Error::Text(ui::Tool("notServed", {""}));
  p = p.substr(head.size());
  const std::string_view base = consts::BaseURL();
  // Searches after the :// so that its slashes are not taken for the start of the path. A base URL
  // without a path gives npos, an empty basePath and the prefix /downloads/.
  const auto slash = base.find('/', base.find("://") + 3);
  const std::string basePath =
      slash == std::string_view::npos ? "" : std::string(base.substr(slash));
  // The base URL's host serves the folder at <base path>/downloads/; the
  // download host, serving the same folder, may have it at /downloads/ too.
  std::vector<std::string> prefixes{basePath + "/downloads/"};
  if (u->hostname == consts::DownloadHost()) prefixes.emplace_back("/downloads/");
  for (const std::string& prefix : prefixes) {
    // What follows the prefix becomes a path inside the site, so parent steps are refused, as are
    // a bare prefix, which names no file, and a query or fragment. With base path /app,
    // /app/downloads/files/x gives files/x, and /app/downloads/files/../x is refused.
    if (p.starts_with(prefix) && p.size() > prefix.size() && p.find("/../") == std::string::npos &&
        !p.ends_with("/..") && u->text.find_first_of("?#") == std::string::npos) {
      return p.substr(prefix.size());
    }
  }
  return Error::Text(ui::Tool("notServed", {basePath}));
}

Result<void> CheckSite(const std::string& site, const std::string& live, const SiteRules& rules) {
  Problems problems;
  for (const char* m : kManifests) {
    auto text = file::Read(path::Join({site, m}));
    // A manifest that cannot be read is passed over here, as a site may hold just one of the two;
    // PublishOrder refuses a site with neither these nor a channel.
    if (!text.ok()) continue;
    if (std::string_view(m) == "latest.json") {
      checkExt(site, live, m, *text, rules, problems);
    } else {
      checkUpdater(site, live, *text, rules, problems);
    }
  }
  // Each channel's release is checked as the default one is.
  if (auto channels = file::List(path::Join({site, "channels"})); channels.ok()) {
    for (const std::string& name : *channels) {
      const std::string rel = "channels/" + name + "/latest.json";
      // The same name rule as in PublishOrder, so a folder that would not be published as a
      // channel is not checked as one.
      if (!channelOf(rel)) continue;
      auto text = file::Read(path::Join({site, rel}));
      if (text.ok()) checkExt(site, live, rel, *text, rules, problems);
    }
  }
  if (problems.lines.empty()) return Ok();
  std::string all = ui::Tool("nothingPublished");
  for (const std::string& line : problems.lines) all += "\n  " + line;
  return Error::Wrap(Kind::Verify, all);
}

Result<std::vector<Step>> PublishOrder(const std::string& site,
                                       const std::vector<std::string>& keys) {
  // Every regular file of the site, "/"-separated as URLs name them.
  apply::FileList found = apply::regularFiles(site, file::OS());
  if (found.err) return *found.err;
  std::vector<std::string> all = std::move(found.files);
  for (std::string& rel : all) std::replace(rel.begin(), rel.end(), '\\', '/');
  Step objects{ui::Tool("stepObjects"), {}, kForever};
  Step lists{ui::Tool("stepLists"), {}, kForever};
  std::vector<Step> steps;
  // The key sets go up after what the manifests name and before the
  // manifests that need them: each version once and for good, oldest first,
  // then the newest's copy.
  const manifest::HeldSet newest = ZV_TRY(SiteNewest(site, keys));
  Step chain{"the key set versions, oldest first", {}, kForever};
  // For newest version 3 this lists keys/2.json.sig, keys/2.json, keys/3.json.sig and keys/3.json;
  // for version 1 the loop does not run and both key set steps are left out below.
  for (std::int64_t n = 2; n <= newest.set.version; ++n) {
    chain.files.push_back(fmt::format("keys/{}.json.sig", n));
    chain.files.push_back(fmt::format("keys/{}.json", n));
  }
  Step newestSet{"keys.json and its signature, together", {"keys.json.sig", "keys.json"}, kFresh};
  for (const std::string& rel : all) {
    // Manifests and key sets are handled apart, and a .publishing file is an unfinished copy left
    // by stage. What remains goes up whether or not a manifest names it.
    if (isManifestFile(rel) || isKeySetFile(rel) || rel.ends_with(".publishing")) continue;
    (isList(rel) ? lists : objects).files.push_back(rel);
  }
  for (Step* s : {&objects, &lists}) {
    if (!s->files.empty()) steps.push_back(*s);
  }
  if (newest.set.version > 1) {
    steps.push_back(chain);
    steps.push_back(newestSet);
  }
  bool any = false;
  for (const char* m : kManifests) {
    const std::string doc = path::Join({site, m});
    if (!file::Exists(doc)) continue;
    const std::string text = ZV_TRY(file::Read(doc));
    auto sig = file::Read(doc + ".sig");
    if (!sig.ok()) return Error::Text(ui::Tool("sigMissing", {m, doc}));
    // Signatures are verified while planning, before PublishTo has any steps to write, so one bad
    // manifest stops the whole publication.
    ZV_TRY(verifyPair(m, m, text, *sig, newest, keys, ui::Tool("notVerified", {m})));
    steps.push_back({ui::Tool("stepPair", {m}), {std::string(m) + ".sig", m}, kFresh});
    any = true;
  }
  std::vector<Step> channels = ZV_TRY(channelSteps(site, all, keys, newest));
  if (!any && channels.empty()) return Error::Text(ui::Tool("noManifest", {site}));
  for (Step& s : channels) steps.push_back(std::move(s));
  return steps;
}

// Runs the steps strictly in order and stops at the first failure; files already renamed stay
// live. A second run picks up from there, since files with identical content are kept and only the
// others are written.
Result<void> PublishTo(const std::vector<Step>& steps, const std::string& site,
                       const std::string& to, std::ostream& out) {
  for (const Step& step : steps) {
    // Every file of the step is on the disk under its temporary name before
    // the first takes its own.
    std::vector<std::pair<std::string, std::string>> renames;
    std::size_t kept = 0;
    for (const std::string& rel : step.files) {
      const std::string content = ZV_TRY(file::Read(path::Join({site, rel})));
      const std::string dest = path::Join({to, rel});
      if (auto there = file::Read(dest); there.ok() && *there == content) {
        ++kept;
        continue;
      }
      renames.emplace_back(ZV_TRY(stage(dest, content)), dest);
    }
    // Renaming starts once the whole step is staged, so a full disk or an unreadable source fails
    // before any of its names change. The order of step.files carries over, which puts a signature
    // in place before its manifest.
    for (const auto& [tmp, dest] : renames) ZV_TRY(file::Rename(tmp, dest));
    // Flushes the renames themselves, so that this step's names are on the disk before the next
    // step, which may rely on them, begins.
    for (const auto& [tmp, dest] : renames) ZV_TRY(file::SyncDir(path::Dir(dest)));
    out << ui::Tool("published", {step.what, std::to_string(renames.size()), std::to_string(kept)})
        << '\n';
  }
  return Ok();
}

// Steps are numbered from 1, with their files below in the order PublishTo takes them.
std::string PlanText(const std::vector<Step>& steps) {
  std::string out;
  int n = 0;
  for (const Step& step : steps) {
    out += ui::Tool("planStep", {std::to_string(++n), step.what, step.cacheControl}) + "\n";
    for (const std::string& f : step.files) out += "   " + f + "\n";
  }
  out += ui::Tool("planEnd") + "\n";
  return out;
}

}  // namespace zorvent::release
