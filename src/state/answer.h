// How a failure is answered to the outside: the updater's exit code, the word
// its status files record and the maker's toolkit's exit code, all read from
// one table by the failure's kind.
#pragma once

#include <set>

#include "base/code.h"
#include "base/error.h"
#include "state/status.h"

namespace zorvent::state {

struct Answer {
  Code code;       // the updater's exit code for this failure alone
  Verdict result;  // the status file's result word
  Code tool;       // the toolkit's exit code: 2 and 6 as the updater's, 4 for anything local
};

// The table, one row per kind that has an answer of its own, in the order a
// failure's kinds are tested: the first kind it carries decides (a failure
// carries one of these at most, unless a caller added a second on purpose).
// A failure of any other kind, or of none, is a write or other failure.
struct AnswerRow {
  Kind kind;
  Answer answer;
};
inline constexpr AnswerRow kAnswers[] = {
    {Kind::Network, {Code::Network, Verdict::NetworkError, Code::Network}},
    {Kind::Permission, {Code::Permission, Verdict::NeedsPermission, Code::Failed}},
    {Kind::Verify, {Code::Verify, Verdict::VerifyFailed, Code::Verify}},
};
inline constexpr Answer kOtherFailure{Code::Failed, Verdict::WriteFailed, Code::Failed};

Answer AnswerOf(const Error& err);

// The updater's exit code for one failure.
inline Code CodeOf(const Error& err) {
  return AnswerOf(err).code;
}

// The code of several failures together answers another question: which one
// the user must see to first. A write or other failure outranks a permission
// failure, which outranks a verification failure, which outranks a network
// failure (a local fault needs the user; a network one mends itself); OK when
// there is none. Both the updater's run over several folders and the
// toolkit's check of a live release answer so.
Code Gravest(const std::set<Code>& codes);

}  // namespace zorvent::state
