#include "release/publish.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "apply/copy.h"
#include "base/file.h"
#include "base/path.h"
#include "base/platform/fs.h"
#include "manifest/manifest.h"
#include "release/keysets.h"
#include "state/channel.h"

namespace zorvent::release {
namespace {

constexpr const char* kForever = "public, max-age=31536000, immutable";
constexpr const char* kFresh = "no-cache";
const char* const kManifests[] = {"latest.json", "updater.json"};

bool isList(const std::string& rel) {
  return rel.rfind("files/list-", 0) == 0;
}

// The key set chain: keys/<N>.json and keys.json, each with its ".sig".
bool isKeySetFile(const std::string& rel) {
  return rel.rfind("keys/", 0) == 0 || rel == "keys.json" || rel == "keys.json.sig";
}

// "channels/<name>/latest.json" (or its ".sig") for a valid channel name:
// the channel's name, else nothing.
std::optional<std::string> channelOf(const std::string& rel) {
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
    if (newest.set.version > 1) {
      if (auto r = CheckManifest("latest.json", text, *sig, newest, keys); !r.ok()) {
        return r.error().Prefixed(
            fmt::format("{} does not verify under key set version {}: ", rel, newest.set.version));
      }
    } else if (auto r = manifest::Verify(text, *sig, keys); !r.ok()) {
      return r.error().Prefixed(fmt::format("{} does not verify with the built-in keys: ", rel));
    }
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
  const std::string tmp = path + ".publishing";
  file::Handle h = ZV_TRY(file::Handle::Open(
      tmp, {.access = file::Access::Write, .create = file::Create::Truncate, .perm = 0644}));
  ZV_TRY(h.Write(content));
  ZV_TRY(h.Sync());
  ZV_TRY(h.Close());
  return tmp;
}

}  // namespace

Result<std::vector<Step>> PublishOrder(const std::string& site,
                                       const std::vector<std::string>& keys) {
  // Every regular file of the site, "/"-separated as URLs name them.
  apply::FileList found = apply::regularFiles(site, file::OS());
  if (found.err) return *found.err;
  std::vector<std::string> all = std::move(found.files);
  for (std::string& rel : all) std::replace(rel.begin(), rel.end(), '\\', '/');
  Step objects{"the archives, builds and per-file objects", {}, kForever};
  Step lists{"the file lists", {}, kForever};
  std::vector<Step> steps;
  // The key sets go up after what the manifests name and before the
  // manifests that need them: each version once and for good, oldest first,
  // then the newest's copy.
  const manifest::HeldSet newest = ZV_TRY(SiteNewest(site, keys));
  Step chain{"the key set versions, oldest first", {}, kForever};
  for (std::int64_t n = 2; n <= newest.set.version; ++n) {
    chain.files.push_back(fmt::format("keys/{}.json.sig", n));
    chain.files.push_back(fmt::format("keys/{}.json", n));
  }
  Step newestSet{"keys.json and its signature, together", {"keys.json.sig", "keys.json"}, kFresh};
  for (const std::string& rel : all) {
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
    if (!sig.ok()) return Error::Text(fmt::format("{}.sig is missing beside {}", m, doc));
    if (newest.set.version > 1) {
      if (auto r = CheckManifest(m, text, *sig, newest, keys); !r.ok()) {
        return r.error().Prefixed(
            fmt::format("{} does not verify under key set version {}: ", m, newest.set.version));
      }
    } else if (auto r = manifest::Verify(text, *sig, keys); !r.ok()) {
      return r.error().Prefixed(fmt::format("{} does not verify with the built-in keys: ", m));
    }
    steps.push_back(
        {fmt::format("{} and its signature, together", m), {std::string(m) + ".sig", m}, kFresh});
    any = true;
  }
  std::vector<Step> channels = ZV_TRY(channelSteps(site, all, keys, newest));
  if (!any && channels.empty()) return Error::Text("no latest.json or updater.json in " + site);
  for (Step& s : channels) steps.push_back(std::move(s));
  return steps;
}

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
    for (const auto& [tmp, dest] : renames) ZV_TRY(file::Rename(tmp, dest));
    for (const auto& [tmp, dest] : renames) ZV_TRY(file::SyncDir(path::Dir(dest)));
    out << fmt::format("published {}: {} written, {} already there\n", step.what, renames.size(),
                       kept);
  }
  return Ok();
}

std::string PlanText(const std::vector<Step>& steps) {
  std::string out;
  int n = 0;
  for (const Step& step : steps) {
    out += fmt::format("{}. upload {} (Cache-Control: {}):\n", ++n, step.what, step.cacheControl);
    for (const std::string& f : step.files) out += "   " + f + "\n";
  }
  out +=
      "Send Cache-Control only with a file's own answer, never with an error (in nginx: no "
      "\"always\"), or a missing file stays missing in caches for a year. Old objects stay.\n";
  return out;
}

}  // namespace zorvent::release
