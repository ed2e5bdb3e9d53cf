/*
 * Returns the kept rollout number, or draws one and tries to keep it for later runs.
 */
#include "state/bucket.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"

namespace zorvent::state {

int Bucket(const std::string& dataDir, const std::function<int()>& draw, file::Ops& ops) {
  const std::string p = path::Join({dataDir, kBucketFile});
  if (auto kept = ops.ReadFile(p); kept.ok()) {
    const auto v = text::ParseInt(text::TrimSpace(*kept));
    // A kept "100" or "abc" is not valid, so a new number is drawn and replaces it.
    if (v && *v >= 0 && *v <= 99) return int(*v);
  }
  const int drawn = draw();
  if (ops.MkdirAll(dataDir, 0755).ok()) {
    (void)ops.Replace(
        p, [drawn] { return std::to_string(drawn) + "\n"; }, 0644);
  }
  return drawn;
}

}  // namespace zorvent::state
