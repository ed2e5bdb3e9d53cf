// Ordering of dotted version texts ("1.10.2" after "1.9").
#pragma once

#include <string_view>

namespace zorvent::version {

// -1 when a is older than b, 0 when equal, 1 when newer. Dotted pieces are
// compared as integers; a piece that is not one counts as 0.
int Compare(std::string_view a, std::string_view b);

}  // namespace zorvent::version
