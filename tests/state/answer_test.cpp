/*
 * Checks how an error turns into the exit code, result word and tool code a run reports, and how
 * several codes reduce to one. The first table feeds each error to AnswerOf and CodeOf; the second
 * gives sets of codes to Gravest.
 */
#include "state/answer.h"

#include <gtest/gtest.h>

#include "support/matchers.h"

namespace zorvent::state {
namespace {

TEST(Answer, EveryFailureHasOneCodeWordAndToolCode) {
  const Error unrestored = Error::Wrap(Kind::Write, "w").With(Kind::Unrestored);
  struct Case {
    Error err;
    int code;
    std::string_view word;
    int tool;
  } cases[] = {
      {Error::Wrap(Kind::Network, "n"), 6, "network-error", 6},
      {Error::Wrap(Kind::Permission, "p"), 5, "needs-permission", 4},
      {Error::Wrap(Kind::Verify, "v"), 2, "verify-failed", 2},
      {Error::Wrap(Kind::Write, "w"), 4, "write-failed", 4},
      {Error::Of(Kind::Locked), 4, "write-failed", 4},
      {Error::Of(Kind::NoBackup), 4, "write-failed", 4},
      {unrestored, 4, "write-failed", 4},
      {Error::Wrap(Kind::Verify, "v").With(Kind::Unrestored), 2, "verify-failed", 2},
      {Error::Text("plain"), 4, "write-failed", 4},
      // Two kinds of their own: the first row of the table decides, for all three.
      {Error::Wrap(Kind::Verify, "v").With(Kind::Network), 6, "network-error", 6},
      {Error::Wrap(Kind::Permission, "p").With(Kind::Verify), 5, "needs-permission", 4},
      {Error::Wrap(Kind::Verify, "v").With(Kind::Permission), 5, "needs-permission", 4},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    const Answer a = AnswerOf(c.err);
    EXPECT_EQ(ExitStatus(a.code), c.code);
    // CodeOf has to agree with the code inside the full answer, or two callers could report one
    // error differently.
    EXPECT_EQ(ExitStatus(CodeOf(c.err)), c.code);
    EXPECT_EQ(Word(a.result), c.word);
    // Differs from the exit code for permission errors alone: 5 there, 4 here.
    EXPECT_EQ(ExitStatus(a.tool), c.tool);
  }
}

TEST(Answer, GravestOfSeveral) {
  struct Case {
    std::set<Code> codes;
    Code want;
  } cases[] = {
      {{}, Code::OK},
      {{Code::Network}, Code::Network},
      {{Code::Network, Code::Verify}, Code::Verify},
      {{Code::Verify, Code::Permission, Code::Network}, Code::Permission},
      {{Code::Network, Code::Failed, Code::Permission}, Code::Failed},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    // An empty set means OK. Otherwise severity decides, not the order listed: Verify beats
    // Network, Permission beats both, and Failed beats Permission.
    EXPECT_EQ(Gravest(c.codes), c.want);
  }
}

}  // namespace
}  // namespace zorvent::state
