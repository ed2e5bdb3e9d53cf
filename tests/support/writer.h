// Starts the zorvent_writer helper as a separate process, for tests of what
// two runs of the updater do to the same files at the same moment.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zorvent::testing {

pid_t StartWriter(const std::vector<std::string>& args);
// The helper's exit status, or -1 when it did not exit normally.
int WaitExit(pid_t pid);

}  // namespace zorvent::testing
