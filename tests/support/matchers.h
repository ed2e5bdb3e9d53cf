// Matchers and printers for our own result types.
#pragma once

#include <gmock/gmock.h>

#include <iterator>
#include <ostream>

#include "base/code.h"
#include "base/error.h"

// Names the row of a table of cases in every failure inside the loop body:
//   for (const auto& c : cases) { ZV_ROW(cases, c); ... }
#define ZV_ROW(cases, c) SCOPED_TRACE(::testing::Message() << "row " << (&(c)-std::data(cases)))

namespace zorvent {

inline void PrintTo(Kind k, std::ostream* os) {
  *os << KindText(k);
}

inline void PrintTo(Code c, std::ostream* os) {
  *os << "code " << ExitStatus(c);
}

namespace testing {

// A Result that failed with an error carrying the kind; the error's text is
// shown when it does not match.
MATCHER_P(FailsWith, kind,
          std::string(negation ? "does not fail" : "fails") + " with " +
              ::testing::PrintToString(kind)) {
  if (arg.ok()) {
    *result_listener << "which succeeded";
    return false;
  }
  *result_listener << "whose error is " << ::testing::PrintToString(arg.error().text());
  return arg.error().is(kind);
}

}  // namespace testing
}  // namespace zorvent
