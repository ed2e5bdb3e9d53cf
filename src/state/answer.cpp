/*
 * Looks up a failure's answer by its kind, and picks the gravest of several codes by testing them
 * in order.
 */
#include "state/answer.h"

namespace zorvent::state {

Answer AnswerOf(const Error& err) {
  for (const auto& row : kAnswers) {
    if (err.is(row.kind)) return row.answer;
  }
  return kOtherFailure;
}

Code Gravest(const std::set<Code>& codes) {
  for (Code c : {Code::Failed, Code::Permission, Code::Verify, Code::Network}) {
    if (codes.count(c) != 0) return c;
  }
  return Code::OK;
}

}  // namespace zorvent::state
