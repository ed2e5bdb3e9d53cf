// What the system saw happen to files: the names its file events report for
// watched folders, in the order they happened (Linux's inotify).
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvent::testing {

class FileEvents {
 public:
  // Watches each folder for the events in mask (IN_CLOSE_WRITE, IN_MOVED_TO...).
  FileEvents(const std::vector<std::string>& dirs, std::uint32_t mask)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), watching_(fd_ >= 0) {
    for (const auto& d : dirs)
      watching_ = watching_ && inotify_add_watch(fd_, d.c_str(), mask) >= 0;
  }
  ~FileEvents() { ::close(fd_); }
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;

  // Whether every folder is watched.
  bool Watching() const { return watching_; }

  // The names reported since the last call.
  std::vector<std::string> Seen() {
    std::vector<std::string> order;
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if (ev->len > 0) order.emplace_back(ev->name);
        p += sizeof(inotify_event) + ev->len;
      }
    }
    return order;
  }

 private:
  int fd_;
  bool watching_;
};

}  // namespace zorvent::testing
