#include "apply/files.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "apply/digests.h"
#include "apply/extract.h"
#include "apply/listdelta.h"
#include "apply/patch.h"
#include "base/digest.h"
#include "base/lanes.h"
#include "base/need.h"
#include "base/path.h"
#include "base/squeeze.h"
#include "base/text.h"
#include "manifest/fetch.h"
#include "ui/formats.h"

namespace zorvent::apply {
namespace {

using manifest::ListEntry;

bool isDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads a file through ops to the end, giving each piece to take.
Result<void> readAll(const std::string& p, file::Ops& ops,
                     const std::function<Result<void>(std::string_view)>& take) {
  file::Handle in =
      ZV_TRY(ops.Open(p, {.access = file::Access::Read, .links = file::Links::NoFollow}));
  std::string buf(1 << 16, '\0');
  for (;;) {
    const std::size_t n = ZV_TRY(in.Read(buf.data(), buf.size()));
    if (n == 0) break;
    ZV_TRY(take(std::string_view(buf.data(), n)));
  }
  return in.Close();
}

// A file made as extraction makes one, written piece by piece, hashed.
class HashingWriter {
 public:
  static Result<HashingWriter> Open(const std::string& p, file::Ops& ops) {
    if (auto r = ops.MkdirAll(path::Dir(p), 0755); !r.ok()) {
      return Error::Wrap(Kind::Write, r.error());
    }
    auto h = ops.Open(p, {.access = file::Access::Write,
                          .create = file::Create::Truncate,
                          .perm = 0666,
                          .links = file::Links::NoFollow});
    if (!h.ok()) return Error::Wrap(Kind::Write, h.error());
    return HashingWriter(std::move(*h));
  }
  Result<void> Write(std::string_view piece) {
    hash_->Update(piece);
    size_ += std::int64_t(piece.size());
    if (auto w = h_.Write(piece); !w.ok()) return Error::Wrap(Kind::Write, w.error());
    return Ok();
  }
  // Closes the file; it must hold exactly the entry's bytes.
  Result<void> Finish(const ListEntry& e) {
    if (auto c = h_.Close(); !c.ok()) return Error::Wrap(Kind::Write, c.error());
    if (size_ != e.Size || hash_->Hex() != e.Sha256) {
      return ui::Fail(Kind::Verify, ui::Detail::ContentDiffers, {e.Path});
    }
    return Ok();
  }

 private:
  explicit HashingWriter(file::Handle h) : h_(std::move(h)) {}
  file::Handle h_;
  std::unique_ptr<digest::Sha256> hash_ = std::make_unique<digest::Sha256>();
  std::int64_t size_ = 0;
};

// What a target folder already holds: its plain files no larger than a
// release may unpack to, by SHA-256 of their content (any one path for
// each), and the content digest at each of their places ("a/b.js"), with
// how each file looked before its content was read (or its record used).
struct FolderDigests {
  std::map<std::string, std::string> byDigest;
  std::map<std::string, std::string> atPlace;
  std::map<std::string, Known> seen;
};

// A plain file of a target that a release may hold: where it is, its place
// within the target ("a/b.js") and how it looked.
struct Found {
  std::string path, place;
  file::Info info;
};

// Finds the files under dir (the place rel within the target), without
// following links, in name order.
Result<void> gather(const std::string& dir, const std::string& rel, file::Ops& ops,
                    std::vector<Found>& out) {
  auto names = ops.List(dir);
  if (!names.ok()) return names.error().isNotExist() ? Ok() : Result<void>(names.error());
  for (const std::string& name : *names) {
    std::string p = path::Join({dir, name});
    std::string place = rel.empty() ? name : rel + "/" + name;
    auto st = ops.Stat(p, file::Links::NoFollow);
    if (!st.ok()) continue;
    if (st->type == file::Type::Directory) {
      ZV_TRY(gather(p, place, ops, out));
    } else if (st->type == file::Type::Regular && st->size <= kUnpackLimit) {
      out.push_back({std::move(p), std::move(place), *st});
    }
  }
  return Ok();
}

// The SHA-256 of a file's content; none when it cannot be read.
std::optional<std::string> hashOf(const std::string& p, file::Ops& ops) {
  digest::Sha256 hash;
  auto read = readAll(p, ops, [&hash](std::string_view piece) -> Result<void> {
    hash.Update(piece);
    return Ok();
  });
  if (!read.ok()) return std::nullopt;
  return hash.Hex();
}

// What the target at dir holds, its files hashed on up to `lanes` threads
// (one: in order on this one), except those that its record, when given,
// still describes.
Result<FolderDigests> hold(const std::string& dir, std::size_t lanes, file::Ops& ops,
                           const DigestRecord* record) {
  std::vector<Found> found;
  ZV_TRY(gather(dir, "", ops, found));
  std::vector<std::optional<std::string>> digests(found.size());
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (record != nullptr)
      digests[i] = Recorded(*record, record->files, found[i].place, found[i].info);
    if (!digests[i]) unknown.push_back(i);
  }
  lanes::ForEach(unknown.size(), lanes,
                 [&](std::size_t k) { digests[unknown[k]] = hashOf(found[unknown[k]].path, ops); });
  FolderDigests held;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!digests[i]) continue;
    held.byDigest.emplace(*digests[i], found[i].path);
    held.atPlace.emplace(found[i].place, *digests[i]);
    held.seen.emplace(found[i].place, KnownOf(found[i].info, *digests[i]));
  }
  return held;
}

// Fetches one object into objects/<content digest>, checking the stored
// bytes before they are inflated and the content after.
Result<void> fetchObject(const Context& ctx, manifest::Client& client, const std::string& listURL,
                         const ListEntry& e, const std::string& objects, const Options& options,
                         const manifest::Progress& progress, file::Ops& ops) {
  const std::string url = manifest::ObjectURL(listURL, e.Object);
  const std::string stored = path::Join({objects, e.Object + ".stored"});
  const std::string done = path::Join({objects, e.Sha256});
  ZV_TRY(manifest::Download(ctx, client, url, e.Object, stored, e.Stored, options.AllowURL,
                            progress, ops, ui::Say(ui::Detail::TheFile, {e.Object})));
  if (!e.Zlib) {
    if (auto r = ops.Rename(stored, done); !r.ok()) return Error::Wrap(Kind::Write, r.error());
    return Ok();
  }
  auto in = ops.Open(stored, {.access = file::Access::Read});
  if (!in.ok()) return Error::Wrap(Kind::Write, in.error());
  HashingWriter out = ZV_TRY(HashingWriter::Open(done, ops));
  const squeeze::Inflated got =
      squeeze::Inflate([&in](char* buf, std::size_t size) { return in->Read(buf, size); },
                       [&out](std::string_view piece) { return out.Write(piece); }, e.Size);
  (void)in->Close();
  (void)ops.Remove(stored);
  if (got.err) return *got.err;
  if (got.bad) return ui::Fail(Kind::Verify, ui::Detail::ObjectInflate, {e.Object, *got.bad});
  return out.Finish(e);
}

// What a target lacks of one content: its object, or a patch to it from a
// file some target holds.
struct Want {
  const ListEntry* e = nullptr;
  std::optional<PatchChoice> patch;
  // The bytes planned for it: the patch's when there is one.
  std::int64_t Planned() const { return patch ? patch->patch->Stored : e->Stored; }
};

// Makes objects/<content digest> from the chosen patch, checking the result
// against the entry; nothing of it is left on failure.
Result<void> fetchPatched(const Context& ctx, manifest::Client& client, const std::string& listURL,
                          const Want& w, const std::string& objects, const Options& options,
                          const manifest::Progress& progress, file::Ops& ops) {
  const ListEntry& e = *w.e;
  const std::string stored =
      path::Join({objects, manifest::PatchName(w.patch->patch->From, e.Sha256) + ".patch"});
  const std::string done = path::Join({objects, e.Sha256});
  ZV_TRY(FetchPatch(ctx, client, listURL, e, *w.patch, stored, options.AllowURL, progress, ops));
  Result<void> r = Ok();
  {
    auto out = HashingWriter::Open(done, ops);
    if (!out.ok()) {
      r = out.error();
    } else {
      r = ApplyPatch(e, *w.patch, stored, ops,
                     [&out](std::string_view piece) { return out->Write(piece); });
      if (r.ok()) r = out->Finish(e);
    }
  }
  (void)ops.Remove(stored);
  if (!r.ok()) (void)ops.Remove(done);
  return r;
}

// The objects some target lacks, and their fetching, shared by the lanes
// that take them one at a time: the client's own (lane 0, on the pass's
// thread) and each connection beside it (ExtraConnections). The queue opens once the
// list is planned; the first failure closes it and cancels the transfers
// still under way (ctx).
class Objects {
 public:
  Objects(const Context& pass, const Options& options, file::Ops& ops)
      : ctx_(pass.Child()), options_(options), ops_(ops) {}

  // Opens the queue.
  void Open(const std::map<std::string, Want>& missing, std::int64_t missingBytes,
            const std::string& listURL, const std::string& dir, std::size_t lanes) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [digest, w] : missing) queue_.push_back(&w);
    missingBytes_ = missingBytes;
    listURL_ = listURL;
    dir_ = dir;
    inFlight_.assign(lanes, 0);
    used_.assign(lanes, 0);
    open_ = true;
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mu_);
    return open_;
  }

  // Claims the next object for lane i, which is at work from then on until
  // its Carry ends; none when none is left (or one failed).
  std::optional<std::size_t> Claim(std::size_t i) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!open_ || failed_ || next_ >= queue_.size()) return std::nullopt;
    ++active_;
    used_[i] = 1;
    return next_++;
  }

  // Takes objects on lane i over client until none is left or one failed.
  void Take(std::size_t i, manifest::Client& client) {
    if (auto k = Claim(i)) Carry(i, client, *k);
  }

  // Fetches the claimed object k on lane i, then takes the next ones.
  void Carry(std::size_t i, manifest::Client& client, std::size_t k) {
    for (;;) {
      const Want& w = *queue_[k];
      const ListEntry* e = w.e;
      manifest::Progress progress;
      if (options_.Progress) {
        progress = [this, i](std::int64_t got, std::optional<std::int64_t>) {
          std::lock_guard<std::mutex> lock(mu_);
          inFlight_[i] = got;
          std::int64_t sum = fetched_;
          for (std::int64_t n : inFlight_) sum += n;
          options_.Progress(sum, missingBytes_);
        };
      }
      if (w.patch) {
        auto patched = fetchPatched(ctx_, client, listURL_, w, dir_, options_, progress, ops_);
        std::lock_guard<std::mutex> lock(mu_);
        inFlight_[i] = 0;
        fetched_ += w.Planned();
        if (patched.ok()) {
          ++patched_;
          if (failed_ || next_ >= queue_.size()) break;
          k = next_++;
          continue;
        }
        // The whole object instead, unless the pass is over.
        missingBytes_ += e->Stored;
        extra_ += e->Stored;
        notes_.push_back(ui::Say(ui::Detail::PatchInstead, {e->Object, patched.error().text()}));
        if (failed_ || ctx_.Cancelled()) {
          if (!failed_) failed_ = patched.error();
          break;
        }
      }
      auto r = fetchObject(ctx_, client, listURL_, *e, dir_, options_, progress, ops_);
      std::lock_guard<std::mutex> lock(mu_);
      inFlight_[i] = 0;
      if (!r.ok()) {
        if (!failed_) failed_ = r.error();
        ctx_.Cancel();
        break;
      }
      fetched_ += e->Stored;
      if (failed_ || next_ >= queue_.size()) break;
      k = next_++;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      --active_;
    }
    idle_.notify_all();
  }

  // Waits until every object came or one failed, and no lane is at work;
  // gives how many lanes carried objects.
  Result<std::size_t> Done() {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return active_ == 0 && (failed_ || next_ >= queue_.size()); });
    if (failed_) return *failed_;
    std::size_t used = 0;
    for (char u : used_) used += u != 0;
    return std::max<std::size_t>(used, 1);
  }

  // What came: once Done.
  std::size_t Patched() {
    std::lock_guard<std::mutex> lock(mu_);
    return patched_;
  }
  std::int64_t Extra() {
    std::lock_guard<std::mutex> lock(mu_);
    return extra_;
  }
  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> lock(mu_);
    return notes_;
  }

 private:
  Context ctx_;
  const Options& options_;
  file::Ops& ops_;
  std::mutex mu_;  // guards what follows
  std::condition_variable idle_;
  bool open_ = false;
  std::vector<const Want*> queue_;
  std::int64_t missingBytes_ = 0;
  std::string listURL_, dir_;
  std::size_t next_ = 0, active_ = 0;
  std::vector<char> used_;
  std::optional<Error> failed_;
  std::int64_t fetched_ = 0;
  std::vector<std::int64_t> inFlight_;
  std::size_t patched_ = 0;         // objects made from patches
  std::int64_t extra_ = 0;          // whole objects' bytes after patches that failed
  std::vector<std::string> notes_;  // why those patches failed
};

// The connections beside the client's own that objects may come over, each
// made on a thread of its own from the start of the pass, while the list
// comes and the folders are read. They are a hint: a connection that is made
// once the objects are queued takes objects at once, one made later takes
// what is left, and no object ever waits for one. The end of the pass
// cancels what is still under way (a HEAD that never answers) and joins it.
// None when the pass keeps to one lane.
class ExtraConnections {
 public:
  ExtraConnections(const Context& ctx, manifest::Client& client, const std::string& listURL,
                   std::size_t lanes, const Options& options, Objects& objects)
      : group_(ctx, options.Executor), executor_(options.Executor), objects_(objects) {
    for (std::size_t i = 1; i < lanes; ++i) {
      auto sibling = client.Sibling();
      if (!sibling) break;
      clients_.push_back(std::move(sibling));
    }
    ready_.assign(clients_.size(), 0);
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      group_.Run([this, i, listURL, allow = options.AllowURL] {
        manifest::Connect(group_.ctx(), *clients_[i], listURL, allow);
        if (!group_.ctx().Cancelled()) arrived(i);
      });
    }
  }
  ExtraConnections(const ExtraConnections&) = delete;
  ExtraConnections& operator=(const ExtraConnections&) = delete;
  ~ExtraConnections() {
    group_.Cancel();
    (void)group_.Wait();
  }
  std::size_t size() const { return clients_.size(); }

  // With an executor, the tasks it kept (the connections, and the objects
  // they claimed at Start) run now, on the pass's thread: the objects'
  // Done would wait for them for ever. Nothing with threads.
  void RunKept() {
    if (executor_ != nullptr) (void)group_.Wait();
  }

  // The objects are queued: each connection made so far claims one at once
  // (before the client's own lane starts) and goes on taking them.
  void Start() {
    std::lock_guard<std::mutex> lock(mu_);
    started_ = true;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (ready_[i] == 0) continue;
      auto k = objects_.Claim(i + 1);
      if (!k) break;
      group_.Run([this, i, k = *k] { objects_.Carry(i + 1, *clients_[i], k); });
    }
  }

 private:
  // Connection i is made: it takes objects if they are queued, else waits
  // for Start.
  void arrived(std::size_t i) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ready_[i] = 1;
      if (!started_) return;
    }
    objects_.Take(i + 1, *clients_[i]);
  }

  lanes::Group group_;
  lanes::Executor* executor_;
  Objects& objects_;
  std::vector<std::unique_ptr<manifest::Client>> clients_;
  std::mutex mu_;  // guards ready_ and started_
  std::vector<char> ready_;
  bool started_ = false;
};

// Fetches every missing object over the client and those beside it, one at
// a time on each; the first failure stops the rest. Gives how many
// connections carried objects.
Result<std::size_t> fetchAll(manifest::Client& client, ExtraConnections& beside, Objects& objects,
                             const std::string& listURL, const std::map<std::string, Want>& missing,
                             std::int64_t missingBytes, const std::string& dir) {
  objects.Open(missing, missingBytes, listURL, dir, 1 + beside.size());
  beside.Start();
  objects.Take(0, client);
  beside.RunKept();
  return objects.Done();
}

// Builds what one target's tree needs from its own files and the fetched
// objects: the files that the target does not already hold at their place
// (the overwrite leaves those as they are), and always manifest.json, whose
// version is checked here.
Result<void> build(const std::vector<const ListEntry*>& entries, const std::string& root,
                   const std::string& dest, const FolderDigests& own, const std::string& objects,
                   file::Ops& ops) {
  for (const ListEntry* e : entries) {
    const std::string place = EntryPlace(e->Path).substr(root.size() + 1);
    const std::string target = path::Join({dest, place});
    if (e->Kind == ListEntry::Type::Dir) {
      if (auto r = ops.MkdirAll(target, 0755); !r.ok()) return Error::Wrap(Kind::Write, r.error());
      continue;
    }
    auto there = own.atPlace.find(place);
    if (there != own.atPlace.end() && there->second == e->Sha256 && place != "manifest.json") {
      continue;
    }
    auto mine = own.byDigest.find(e->Sha256);
    const bool fetched = mine == own.byDigest.end();
    const std::string source = fetched ? path::Join({objects, e->Sha256}) : mine->second;
    // A fetched object was checked as it came and nothing writes to it: where
    // the file system has second names, it can be the file itself.
    if (fetched && ops.MkdirAll(path::Dir(target), 0755).ok() && ops.Link(source, target).ok()) {
      continue;
    }
    HashingWriter out = ZV_TRY(HashingWriter::Open(target, ops));
    ZV_TRY(readAll(source, ops, [&out](std::string_view piece) { return out.Write(piece); }));
    // A file of the folder that changed since it was hashed shows here.
    ZV_TRY(out.Finish(*e));
  }
  return Ok();
}

// The release's file list as the signed manifest names it: from the delta
// made against the list kept in the data folder when the release names one,
// else (or when that fails in any way) downloaded whole into the work
// folder, checked against its digest and inflated; then decoded and checked.
// A site that publishes deltas has the list kept for the next release.
struct FetchedList {
  std::string url;
  manifest::FileList list;
  std::string root;        // the one top folder every entry lies under
  std::int64_t bytes = 0;  // the stored bytes fetched for it
  std::string keep;        // its text, to keep for the next release's delta
};

struct Source {
  const manifest::ExtRelease& release;
  const LastList* last;  // the kept list, if any
  KeptEntries* entries;  // its entries, when a delta is published for it
  const std::string& dataDir;
};

Result<void> decodeInto(FetchedList& got, std::string_view text) {
  got.list = ZV_TRY(manifest::DecodeFileList(text));
  got.root = ZV_TRY(CheckList(got.list));
  return Ok();
}

Result<FetchedList> loadList(const Context& ctx, manifest::Client& client, const Source& source,
                             const std::string& url, const std::string& work,
                             const Options& options, file::Ops& ops) {
  const manifest::Asset& ref = *source.release.FileList;
  FetchedList got{.url = url};
  if (const manifest::DeltaRef* delta = DeltaFor(source.release, source.last);
      delta != nullptr && delta->Published()) {
    manifest::FileList applied;
    auto text = FetchDelta(ctx, client, *delta, url, *source.entries, work, options, ops, applied);
    if (auto root = text.ok() ? CheckList(applied) : Result<std::string>(text.error()); root.ok()) {
      got.list = std::move(applied);
      got.root = std::move(*root);
      got.bytes = delta->Size;
      got.keep = std::move(*text);
      return got;
    }
    if (!text.ok() && ctx.Cancelled()) return text.error();
    got = FetchedList{.url = url};
  }
  if (ref.Size <= 0 || ref.Size > manifest::kMaxFileList) {
    return ui::Fail(Kind::Verify, ui::Detail::ListSize, {std::to_string(ref.Size)});
  }
  const std::string listFile = path::Join({work, "list"});
  ZV_TRY(manifest::Download(ctx, client, got.url, ref.Sha256, listFile, ref.Size, options.AllowURL,
                            {}, ops, ui::Say(ui::Detail::TheList)));
  auto stored = ops.ReadFile(listFile);
  if (!stored.ok()) return Error::Wrap(Kind::Write, stored.error());
  auto text = squeeze::InflateText(*stored, manifest::kMaxFileListText);
  if (!text.ok()) return ui::Fail(Kind::Verify, ui::Detail::ListInflate, {text.error().text()});
  ZV_TRY(decodeInto(got, *text));
  got.bytes += ref.Size;
  if (source.release.ListDeltas) got.keep = std::move(*text);
  return got;
}

// What the release's root holds, what each target already has, and the
// objects (by content digest) that some target lacks.
struct ObjectPlan {
  std::vector<const ListEntry*> entries;
  std::vector<FolderDigests> own;
  std::map<std::string, Want> missing;
  std::int64_t missingBytes = 0;  // their stored size, or their patches'
};

ObjectPlan plan(const FetchedList& listed, std::vector<FolderDigests> own) {
  ObjectPlan n;
  for (const ListEntry& e : listed.list.Entries) {
    if (EntryPlace(e.Path).starts_with(listed.root + "/")) n.entries.push_back(&e);
  }
  n.own = std::move(own);
  std::vector<const std::map<std::string, std::string>*> held;
  for (const FolderDigests& mine : n.own) held.push_back(&mine.byDigest);
  for (const ListEntry* e : n.entries) {
    if (e->Kind != ListEntry::Type::File || n.missing.count(e->Sha256) != 0) continue;
    for (const FolderDigests& mine : n.own) {
      if (mine.byDigest.count(e->Sha256) != 0) continue;
      Want w{.e = e, .patch = ChoosePatch(*e, held)};
      n.missingBytes += w.Planned();
      n.missing.emplace(e->Sha256, std::move(w));
      break;
    }
  }
  return n;
}

// What each target holds. With the time the pass began (the file system's),
// each target's record of its last update spares the files it still
// describes.
Result<std::vector<FolderDigests>> hashTargets(const std::vector<std::string>& targets,
                                               std::size_t lanes, const std::string& dataDir,
                                               bool useRecords, file::Ops& ops) {
  std::vector<FolderDigests> own;
  for (const std::string& t : targets) {
    const auto record = useRecords ? ReadDigests(dataDir, t, ops) : std::nullopt;
    own.push_back(ZV_TRY(hold(t, lanes, ops, record ? &*record : nullptr)));
  }
  return own;
}

// The list, and what each target holds. The folders are read and hashed
// while the list is on its way, their files kHashLanes at a time, unless the
// pass keeps to one lane: then after it, so that its operations come in one
// order.
Result<std::pair<FetchedList, std::vector<FolderDigests>>> loadAndHash(
    const Context& ctx, manifest::Client& client, const Source& ref, const std::string& url,
    const std::string& work, const std::vector<std::string>& targets, const std::string& dataDir,
    bool useRecords, const Options& options, file::Ops& ops) {
  std::optional<Result<std::vector<FolderDigests>>> own;
  std::optional<Result<FetchedList>> listed;
  if (LanesOf(options) == 1) {
    listed.emplace(loadList(ctx, client, ref, url, work, options, ops));
    if (!listed->ok()) return listed->error();
    own.emplace(hashTargets(targets, 1, dataDir, useRecords, ops));
  } else {
    lanes::Group hashing(options.Executor);
    hashing.Run(
        [&] { own.emplace(hashTargets(targets, HashLanesOf(options), dataDir, useRecords, ops)); });
    listed.emplace(loadList(ctx, client, ref, url, work, options, ops));
    (void)hashing.Wait();
    if (!listed->ok()) return listed->error();
  }
  if (!own->ok()) return own->error();
  return std::pair{std::move(**listed), std::move(**own)};
}

// Each target's new tree, built under work/t<i>/<root> from the objects and
// what the target holds; every tree must be of the release's version.
Result<std::vector<std::string>> buildTrees(const FetchedList& listed, const ObjectPlan& needs,
                                            const std::string& work, const std::string& objects,
                                            const std::string& version, std::string_view fragment,
                                            file::Ops& ops) {
  std::vector<std::string> roots;
  for (std::size_t i = 0; i < needs.own.size(); ++i) {
    const std::string dest = path::Join({work, fmt::format("t{}", i), listed.root});
    if (auto r = ops.MkdirAll(dest, 0755); !r.ok()) return Error::Wrap(Kind::Write, r.error());
    ZV_TRY(build(needs.entries, listed.root, dest, needs.own[i], objects, ops));
    ZV_TRY(CheckUnpacked(dest, version, fragment, ops));
    roots.push_back(dest);
  }
  return roots;
}

// What of each target's files the overwrite leaves as they are, as they
// were seen: those the new tree holds with the same content (but
// manifest.json, always written) and those it does not name at all, nor any
// place below them.
std::vector<std::map<std::string, Known>> kept(const FetchedList& listed, const ObjectPlan& needs) {
  std::map<std::string, const ListEntry*> release;
  std::set<std::string> folders;
  for (const ListEntry* e : needs.entries) {
    std::string place = EntryPlace(e->Path).substr(listed.root.size() + 1);
    for (std::size_t slash = place.find('/'); slash != std::string::npos;
         slash = place.find('/', slash + 1)) {
      folders.insert(place.substr(0, slash));
    }
    release.emplace(std::move(place), e);
  }
  std::vector<std::map<std::string, Known>> out;
  for (const FolderDigests& held : needs.own) {
    auto& mine = out.emplace_back();
    for (const auto& [place, known] : held.seen) {
      auto e = release.find(place);
      const bool same = e != release.end() && e->second->Kind == ListEntry::Type::File &&
                        e->second->Sha256 == known.sha256 && place != "manifest.json";
      if (same || (e == release.end() && folders.count(place) == 0)) mine.emplace(place, known);
    }
  }
  return out;
}

}  // namespace

std::size_t HashLanesOf(const Options& options) {
  return options.Executor != nullptr ? 1 : kHashLanes;
}

std::size_t LanesOf(const Options& options) {
  return options.Lanes != 0 ? options.Lanes : kLanes;
}

std::int64_t FilesShareLimit(std::int64_t archiveSize) {
  return archiveSize / 2;
}

Result<std::string> CheckList(const manifest::FileList& list) {
  // Every name and folder of the list as a tree of pieces, each node found
  // by its parent and its case-folded piece, so that the check takes time
  // in proportion to the list's size, however deep its names.
  struct Node {
    std::size_t parent = 0;
    std::string piece;  // as the list spells it
    const ListEntry* entry = nullptr;
    bool hasChildren = false;
  };
  std::vector<Node> nodes(1);
  std::map<std::pair<std::size_t, std::u32string>, std::size_t> children;
  auto keyOf = [&nodes](std::size_t n) {
    std::vector<std::string_view> pieces;
    for (; n != 0; n = nodes[n].parent) pieces.push_back(nodes[n].piece);
    std::string key;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      if (!key.empty()) key += '/';
      key += *it;
    }
    return key;
  };
  std::int64_t total = 0;
  for (const ListEntry& e : list.Entries) {
    if (e.Kind == ListEntry::Type::Other) {
      return ui::Fail(Kind::Verify, ui::Detail::ListOther, {e.Path, e.TypeName});
    }
    const std::string key = EntryPlace(e.Path);
    if (key.empty() || key == ".") {
      return ui::Fail(Kind::Verify, ui::Detail::ListUnsafe, {e.Path});
    }
    std::size_t at = 0;
    std::string_view rest = key;
    for (;;) {
      const std::size_t slash = rest.find('/');
      const std::string_view piece = rest.substr(0, slash);
      nodes[at].hasChildren = true;
      auto [it, fresh] = children.emplace(std::pair{at, text::FoldUnicode(piece)}, nodes.size());
      if (fresh) {
        nodes.push_back({.parent = at, .piece = std::string(piece)});
      } else if (nodes[it->second].piece != piece) {
        nodes.push_back({.parent = at, .piece = std::string(piece)});
        const std::string theirs = keyOf(it->second), mine = keyOf(nodes.size() - 1);
        return ui::Fail(Kind::Verify, ui::Detail::ListCase, {theirs, mine});
      }
      at = it->second;
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (nodes[at].entry != nullptr) {
      return ui::Fail(Kind::Verify, ui::Detail::ListTwice, {e.Path});
    }
    nodes[at].entry = &e;
    if (e.Kind != ListEntry::Type::File) continue;
    if (e.Size < 0 || e.Stored < 0 || !isDigest(e.Sha256) || !isDigest(e.Object) ||
        (!e.Zlib && (e.Object != e.Sha256 || e.Stored != e.Size))) {
      return ui::Fail(Kind::Verify, ui::Detail::ListEntry, {e.Path});
    }
    std::set<std::string_view> from;
    for (const manifest::ListPatch& p : e.Patches) {
      if (!isDigest(p.From) || !isDigest(p.Sha256) || p.Stored <= 0 || p.From == e.Sha256 ||
          !from.insert(p.From).second) {
        return ui::Fail(Kind::Verify, ui::Detail::ListPatch, {e.Path});
      }
    }
    total += e.Size;
    if (total > kUnpackLimit) return ui::Fail(Kind::Verify, ui::Detail::UnpackedTooLarge);
  }
  for (const Node& n : nodes) {
    if (n.entry != nullptr && n.entry->Kind == ListEntry::Type::File && n.hasChildren) {
      return ui::Fail(Kind::Verify, ui::Detail::ListFolder, {n.entry->Path});
    }
  }
  for (const char* top : kTopFolders) {
    auto folder = children.find({0, text::FoldUnicode(top)});
    if (folder == children.end() || nodes[folder->second].piece != top) continue;
    auto manifest = children.find({folder->second, text::FoldUnicode("manifest.json")});
    if (manifest == children.end() || nodes[manifest->second].piece != "manifest.json") continue;
    const ListEntry* e = nodes[manifest->second].entry;
    if (e != nullptr && e->Kind == ListEntry::Type::File) return std::string(top);
  }
  return ui::Fail(Kind::Verify, ui::Detail::ListNoManifest);
}

std::string FetchedLine(const Fetched& f) {
  std::string line =
      ui::Say(ui::Detail::PerFileLog,
              {std::to_string(f.Objects), std::to_string(f.Bytes), std::to_string(f.Connections)});
  if (f.Patches > 0) line += ui::Say(ui::Detail::PerFilePatches, {std::to_string(f.Patches)});
  return line;
}

Result<Fetched> FetchFiles(const Context& ctx, manifest::Client& client,
                           const manifest::ExtRelease& release,
                           const std::vector<std::string>& targets, const std::string& dataDir,
                           const Options& options, Share share) {
  file::Ops& ops = *Needed(options.Files, "apply::Options::Files");
  const manifest::Asset& ref = *release.FileList;
  const std::string listURL =
      ZV_TRY(Needed(options.ResolveFile, "apply::Options::ResolveFile")(ref.URL));
  // A site that publishes the list against earlier ones: the list kept from
  // the last release, and the archive at once when the figures of the
  // manifest say that the list would not pay.
  std::optional<LastList> last;
  if (release.ListDeltas) last = ReadLastList(dataDir, ops);
  const manifest::DeltaRef* toLast = DeltaFor(release, last ? &*last : nullptr);
  if (share == Share::Limited) {
    if (auto why = ListWouldNotPay(release, toLast)) {
      // The archive replaces what the kept list describes, and this
      // release's list is not taken. Kept, that list's figures would send
      // the next releases to the archive too, however little they change.
      if (last) (void)ops.Remove(LastListPath(dataDir));
      return Error::Text(*why);
    }
  }
  std::optional<KeptEntries> entries;
  if (toLast != nullptr && toLast->Published()) entries.emplace(*last, options);
  const Source source{.release = release,
                      .last = last ? &*last : nullptr,
                      .entries = entries ? &*entries : nullptr,
                      .dataDir = dataDir};
  Objects objects(ctx, options, ops);
  // Connections beside the client's own are made while the list comes,
  // unless the release says that little changed since the list kept.
  const bool small = toLast != nullptr && toLast->Changed <= kOneConnectionChange;
  ExtraConnections beside(ctx, client, listURL, small ? 1 : LanesOf(options), options, objects);
  WorkFolder work = ZV_TRY(WorkFolder::Take(dataDir, ops));
  // The file system's time now, before any file of a target is looked at:
  // the folder just made bears it.
  const auto began = ops.Stat(work.path(), file::Links::NoFollow);
  auto [listed, own] = ZV_TRY(loadAndHash(ctx, client, source, listURL, work.path(), targets,
                                          dataDir, began.ok() && !options.Rehash, options, ops));
  // The list is kept for the next release's delta while the objects come.
  lanes::Group keeping(options.Executor);
  if (!listed.keep.empty()) {
    auto keep = [&dataDir, &ops, text = std::move(listed.keep)] {
      KeepLastList(dataDir, text, ops);
    };
    if (LanesOf(options) == 1) {
      keep();
    } else {
      keeping.Run(std::move(keep));
    }
  }
  const ObjectPlan needs = plan(listed, std::move(own));
  if (share == Share::Limited &&
      (release.Size <= 0 || needs.missingBytes > FilesShareLimit(release.Size))) {
    return ui::Fail(ui::Detail::ChangedOverHalf,
                    {std::to_string(needs.missingBytes), std::to_string(release.Size)});
  }
  const std::string dir = path::Join({work.path(), "objects"});
  if (auto r = ops.MkdirAll(dir, 0755); !r.ok()) return Error::Wrap(Kind::Write, r.error());
  Fetched got{.Bytes = listed.bytes + needs.missingBytes, .Objects = needs.missing.size()};
  got.Connections =
      ZV_TRY(fetchAll(client, beside, objects, listed.url, needs.missing, needs.missingBytes, dir));
  got.Patches = objects.Patched();
  got.Bytes += objects.Extra();
  got.Notes = objects.Notes();
  got.Roots =
      ZV_TRY(buildTrees(listed, needs, work.path(), dir, release.Version, options.Fragment, ops));
  if (began.ok()) {
    auto left = kept(listed, needs);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      got.Records.push_back({.target = targets[i],
                             .since = KnownOf(*began, "").modified,
                             .files = std::move(left[i])});
    }
  }
  got.Work = std::move(work);
  return got;
}

}  // namespace zorvent::apply
