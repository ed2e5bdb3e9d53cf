// Effects a caller must name: file operations, clocks, sleeps. They have no
// default; the programs' entry points give the real ones and every test its
// own, so nothing reaches the real disk, clock or sleep by being handed
// nothing.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace zorvent {

// What, when it is given (a pointer that is not null, a function that is not
// empty). One left out is a fault of the program, never a failure of a run:
// the program stops at once, naming the field.
template <class T>
const T& Needed(const T& what, const char* field) {
  if (!what) {
    std::fprintf(stderr, "zorvent: %s not given\n", field);
    std::abort();
  }
  return what;
}

}  // namespace zorvent
