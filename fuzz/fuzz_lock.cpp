// Lock-file content of any shape is judged without crashing, and the judgement
// never depends on anything but the content, the time and the owner probe.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz.h"
#include "state/lock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const system_clock::time_point now(seconds(1'750'000'000));
  auto alive = [](std::int64_t pid) { return pid % 2 == 0; };
  bool first = zorvent::state::StaleContent(in, now, alive);
  bool again = zorvent::state::StaleContent(in, now, alive);
  if (first != again) std::abort();
  return 0;
}
