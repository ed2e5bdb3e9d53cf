// Small measuring helpers shared by the benchmarks.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace zorvent::bench {

// A "VmRSS:"-style field of /proc/self/status, in KiB.
inline long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Starts a new peak ("VmHWM:") from the present size.
inline void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace zorvent::bench
