/*
 * Folds the Output that Run leaves into one Result, joining the failure's reason and the program's
 * own output into a single message.
 */
#include "base/platform/process.h"

#include "base/path.h"
#include "base/text.h"

namespace zorvent::process {

Error TimedOut(std::chrono::milliseconds limit) {
  // Whole seconds print as seconds and anything else as milliseconds: 60000 gives "60 s", 1500
  // gives "1500 ms".
  const auto ms = limit.count();
  return Error::Text("timed out after " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                                          : std::to_string(ms) + " ms"));
}

Result<void> RunChecked(const std::string& name, const std::vector<std::string>& args,
                        Report report) {
  Output out = Run(name, args);
  if (!out.err) return Ok();
  std::string head = path::Base(name);
  if (report.withArgs) {
    head += ' ';
    for (std::size_t i = 0; i < args.size(); ++i) head += (i == 0 ? "" : " ") + args[i];
  }
  // Trimming comes before the cut, so blank space at the edges does not count against maxOutput.
  std::string_view output = text::TrimSpace(out.combined);
  if (report.maxOutput != 0 && output.size() > report.maxOutput) {
    output = output.substr(0, report.maxOutput);
  }
  return Error::Text(head + ": " + out.err->text() + " " + std::string(output));
}

}  // namespace zorvent::process
