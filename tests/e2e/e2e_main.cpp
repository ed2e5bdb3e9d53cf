// The end-to-end tests enter their private namespaces before anything else
// runs (unsharing needs a process that has no other threads yet).
#include <gtest/gtest.h>

#include <csignal>

#include "e2e/namespace.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::signal(SIGPIPE, SIG_IGN);  // a run may end before it reads what we type
  if (!::testing::GTEST_FLAG(list_tests)) zorvent::e2e::Setup();
  return RUN_ALL_TESTS();
}
