// Effects a caller must name: file operations, clocks, sleeps. They have no
// default; the programs' entry points give the real ones and every test its
// own, so nothing reaches the real disk, clock or sleep by being handed
// nothing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zorvent {

// What, when it is given (a pointer that is not null, a function that is not
// empty). One left out is a fault of the program, never a failure of a run:
// the program stops at once, naming the field.
[[noreturn]] inline void NotGiven(const char* field) {
  std::fprintf(stderr, "zorvent: %s not given\n", field);
  std::abort();
}

template <class T>
const T& Needed(const T& what, const char* field) {
  if (!what) NotGiven(field);
  return what;
}

// The same for a value given as text (a build's identity, its version):
// empty is not given.
inline std::string_view NeededText(std::string_view what, const char* field) {
  if (what.empty()) NotGiven(field);
  return what;
}

}  // namespace zorvent
