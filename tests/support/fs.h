// Test substitutes for the engine's file operations: one that records the
// files it writes, one that counts what it does to files, one that fails the
// n-th operation.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/file.h"
#include "base/path.h"

namespace zorvent::testing {

// Writes through the platform and records every path written, in order.
class RecordingFS : public file::SystemOps {
 public:
  Result<void> WriteFile(const std::string& path, std::string_view data, unsigned perm) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      written.push_back(path);
    }
    return SystemOps::WriteFile(path, data, perm);
  }
  std::vector<std::string> written;  // read once the pass is over

 private:
  std::mutex mu_;
};

// Counts, through the platform, the files written that did not exist
// (created; those below the folder `apart`, when set, in createdApart) and
// that did (replaced), and the flushes: of a file, of a folder, of a tree
// (one call, however many files it covers). Several threads may share it.
class CountingFS : public file::SystemOps {
 public:
  std::atomic<long> created{0}, createdApart{0}, replaced{0};
  std::atomic<long> fileFlushes{0}, dirFlushes{0}, treeFlushes{0};
  std::string apart;

  long flushes() const { return fileFlushes + dirFlushes + treeFlushes; }
  Result<file::Handle> Open(const std::string& p, file::How how) override {
    if (how.access != file::Access::Read && how.create != file::Create::No) wrote(p);
    return SystemOps::Open(p, how);
  }
  Result<void> WriteFile(const std::string& p, std::string_view data, unsigned perm) override {
    wrote(p);
    return SystemOps::WriteFile(p, data, perm);
  }
  Result<void> SyncFile(const std::string& p) override {
    ++fileFlushes;
    return SystemOps::SyncFile(p);
  }
  Result<void> SyncDir(const std::string& d) override {
    ++dirFlushes;
    return SystemOps::SyncDir(d);
  }
  Result<void> SyncTree(const std::string& root, const std::vector<std::string>& files) override {
    ++treeFlushes;
    return SystemOps::SyncTree(root, files);
  }

 private:
  void wrote(const std::string& p) {
    if (file::Exists(p)) {
      ++replaced;
    } else {
      ++(!apart.empty() && p.rfind(apart + path::kSeparator, 0) == 0 ? createdApart : created);
    }
  }
};

// Counts the operations and fails the n-th one (counting from 1) with cause,
// or else with the error the system would give for it: a full disk for
// writes and files opened to be written, an I/O error for renames, removals,
// flushes, links and reads, refused access for new folders and permission
// changes. When set, only operations named `only` ("write", "open", "mkdir",
// "rename", "link", "remove", "remove-all", "chmod", "sync", "sync-dir",
// "sync-tree", "replace", and with `reads` "read", "stat", "list") on paths
// that start with `under` count.
// Reads count only when `reads` is set. Every other operation goes through.
// onFail runs just before the failure. With onward, every counted operation
// from the n-th on fails.
class FailingFS : public file::SystemOps {
 public:
  explicit FailingFS(int failAt = 0, std::optional<std::errc> cause = std::nullopt)
      : failAt_(failAt), cause_(cause) {
    flushLanes = 1;  // the n-th operation is the same one in every run
  }

  Result<std::string> ReadFile(const std::string& p) override {
    if (reads) {
      if (auto e = fail("read", p, std::errc::io_error)) return *e;
    }
    return SystemOps::ReadFile(p);
  }
  Result<file::Info> Stat(const std::string& p, file::Links links) override {
    if (reads) {
      if (auto e = fail("stat", p, std::errc::io_error)) return *e;
    }
    return SystemOps::Stat(p, links);
  }
  Result<std::vector<std::string>> List(const std::string& p) override {
    if (reads) {
      if (auto e = fail("list", p, std::errc::io_error)) return *e;
    }
    return SystemOps::List(p);
  }
  // A file opened for writing is failed at its open, and then at each of its
  // streamed writes and flushes ("stream-write", "stream-sync").
  Result<file::Handle> Open(const std::string& p, file::How how) override {
    if (how.access == file::Access::Read) return SystemOps::Open(p, how);
    if (auto e = fail("open", p, std::errc::no_space_on_device)) return *e;
    auto h = SystemOps::Open(p, how);
    if (h.ok()) {
      h->SetGate([this, p](std::string_view op) {
        return op == "write" ? fail("stream-write", p, std::errc::no_space_on_device, "write")
                             : fail("stream-sync", p, std::errc::io_error, "sync");
      });
    }
    return h;
  }
  Result<void> Chmod(const std::string& p, unsigned mode) override {
    if (auto e = fail("chmod", p, std::errc::operation_not_permitted)) return *e;
    return SystemOps::Chmod(p, mode);
  }
  Result<void> WriteFile(const std::string& p, std::string_view data, unsigned perm) override {
    if (auto e = fail("write", p, std::errc::no_space_on_device, "open")) return *e;
    return SystemOps::WriteFile(p, data, perm);
  }
  Result<void> MkdirAll(const std::string& p, unsigned mode) override {
    if (auto e = fail("mkdir", p, std::errc::permission_denied)) return *e;
    return SystemOps::MkdirAll(p, mode);
  }
  Result<void> Rename(const std::string& from, const std::string& to) override {
    if (auto e = fail("rename", from, std::errc::io_error)) return *e;
    return SystemOps::Rename(from, to);
  }
  Result<void> Link(const std::string& from, const std::string& to) override {
    if (auto e = fail("link", from, std::errc::io_error)) return *e;
    return SystemOps::Link(from, to);
  }
  Result<void> Remove(const std::string& p) override {
    if (auto e = fail("remove", p, std::errc::io_error)) return *e;
    return SystemOps::Remove(p);
  }
  Result<void> RemoveAll(const std::string& p) override {
    if (auto e = fail("remove-all", p, std::errc::io_error)) return *e;
    return SystemOps::RemoveAll(p);
  }
  Result<void> SyncFile(const std::string& p) override {
    if (auto e = fail("sync", p, std::errc::io_error)) return *e;
    return SystemOps::SyncFile(p);
  }
  Result<void> SyncDir(const std::string& p) override {
    if (auto e = fail("sync-dir", p, std::errc::io_error)) return *e;
    return SystemOps::SyncDir(p);
  }
  Result<void> SyncTree(const std::string& root, const std::vector<std::string>& files) override {
    if (auto e = fail("sync-tree", root, std::errc::io_error)) return *e;
    return SystemOps::SyncTree(root, files);
  }
  Result<void> Replace(const std::string& p, const std::function<std::string()>& compose,
                       unsigned mode) override {
    if (auto e = fail("replace", p, std::errc::no_space_on_device)) return *e;
    return SystemOps::Replace(p, compose, mode);
  }

  std::string only;
  std::string under;
  bool reads = false;
  int calls = 0;
  std::vector<std::string> seen;  // "op path", one per counted operation
  std::string failed;             // the operation that failed, if any
  std::function<void(const std::string&)> onFail;
  bool onward = false;

 private:
  std::mutex mu_;
  std::optional<Error> fail(const char* op, const std::string& p, std::errc usual,
                            const char* says = nullptr) {
    if (!only.empty() && only != op) return std::nullopt;
    if (!under.empty() && p.rfind(under, 0) != 0) return std::nullopt;
    // Objects of a per-file update are fetched from several threads.
    std::lock_guard<std::mutex> lock(mu_);
    seen.push_back(std::string(op) + " " + p);
    ++calls;
    if (calls != failAt_ && !(onward && calls > failAt_)) return std::nullopt;
    if (failed.empty()) failed = seen.back();
    if (onFail) onFail(p);
    return Error::Os(says != nullptr ? says : op, p, std::make_error_code(cause_.value_or(usual)));
  }

  int failAt_;
  std::optional<std::errc> cause_;
};

}  // namespace zorvent::testing
