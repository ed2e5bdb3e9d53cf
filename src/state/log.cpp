/*
 * Keeps the run history as plain text, one entry to a line, and reads its tail back. An append
 * rewrites the whole file: AppendLog hands ops.Replace a callback that reads the old lines, adds
 * the new one and returns the full text. Note and NoteStatusWrite end in AppendLog and drop its
 * result.
 */
#include "state/log.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "ui/formats.h"

namespace zorvent::state {

Result<void> AppendLog(const std::string& dataDir, std::string_view entryText,
                       std::chrono::system_clock::time_point at, file::Ops& ops) {
  ZV_TRY(ops.MkdirAll(dataDir, 0755));
  const std::string logPath = path::Join({dataDir, "update.log"});
  // Inner newlines become " / " so that an entry stays one line: "a\nb\n" is stored as the time
  // followed by "a / b".
  std::string entry = timefmt::LocalRFC3339(at) + " " +
                      text::ReplaceAll(text::TrimTrailingNewlines(entryText), "\n", " / ");
  return ops.Replace(
      logPath,
      [&]() {
        // These views point into old and entry, so both must outlive the loop below.
        std::vector<std::string_view> entries;
        auto old = ops.ReadFile(logPath);
        std::string_view body = old.ok() ? text::TrimTrailingNewlines(*old) : std::string_view();
        if (!body.empty()) entries = text::Split(body, '\n');
        entries.push_back(entry);
        // With 500 old entries the new one makes 501, so first is 1 and the oldest drops out.
        std::size_t first = entries.size() > kMaxLogEntries ? entries.size() - kMaxLogEntries : 0;
        std::string out;
        for (std::size_t i = first; i < entries.size(); ++i) {
          out.append(entries[i]);
          out += '\n';
        }
        return out;
      },
      0644);
}

void Note(const std::string& dataDir, std::string_view text,
          std::chrono::system_clock::time_point at, file::Ops& ops) {
  (void)AppendLog(dataDir, text, at, ops);
}

void NoteStatusWrite(const Result<void>& written, const std::string& dataDir,
                     std::chrono::system_clock::time_point at, file::Ops& ops) {
  if (!written.ok()) {
    Note(dataDir, ui::Say(ui::Detail::StatusUnwritten, {written.error().text()}), at, ops);
  }
}

std::vector<std::string> LastLogEntries(const std::string& dataDir, std::size_t n, file::Ops& ops) {
  auto content = ops.ReadFile(path::Join({dataDir, "update.log"}));
  if (!content.ok()) return {};
  const std::string_view body = text::TrimTrailingNewlines(*content);
  if (body.empty()) return {};
  const auto lines = text::Split(body, '\n');
  // Comparing first keeps the unsigned subtraction from wrapping when n exceeds the line count.
  const std::size_t first = lines.size() > n ? lines.size() - n : 0;
  return {lines.begin() + std::ptrdiff_t(first), lines.end()};
}

}  // namespace zorvent::state
