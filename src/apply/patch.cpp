#include "apply/patch.h"

#include <fmt/format.h>

#include "base/patch.h"
#include "ui/formats.h"

namespace zorvent::apply {
namespace {

// The old file's size, when it is small enough to patch.
Result<std::int64_t> prevSize(const PatchChoice& choice, file::Ops& ops) {
  const file::Info st = ZV_TRY(ops.Stat(choice.prev, file::Links::NoFollow));
  if (st.type != file::Type::Regular || st.size > patch::kMaxPatched) {
    return ui::Fail(Kind::Verify, ui::Detail::PatchTooLarge, {choice.prev});
  }
  return st.size;
}

}  // namespace

std::optional<PatchChoice> ChoosePatch(
    const manifest::ListEntry& e,
    const std::vector<const std::map<std::string, std::string>*>& held) {
  std::optional<PatchChoice> best;
  for (const manifest::ListPatch& p : e.Patches) {
    if (p.Stored >= e.Stored || (best && p.Stored >= best->patch->Stored)) continue;
    for (const auto* mine : held) {
      auto it = mine->find(p.From);
      if (it == mine->end()) continue;
      best = PatchChoice{.patch = &p, .prev = it->second};
      break;
    }
  }
  return best;
}

Result<void> FetchPatch(const Context& ctx, manifest::Client& client, const std::string& listURL,
                        const manifest::ListEntry& e, const PatchChoice& choice,
                        const std::string& stored, const manifest::Policy& allow,
                        const manifest::Progress& progress, file::Ops& ops) {
  ZV_TRY(prevSize(choice, ops));
  const std::string name = manifest::PatchName(choice.patch->From, e.Sha256);
  return manifest::Download(ctx, client, manifest::ObjectURL(listURL, name), choice.patch->Sha256,
                            stored, choice.patch->Stored, allow, progress, ops,
                            ui::Say(ui::Detail::PatchLabel, {name}));
}

Result<void> ApplyPatch(const manifest::ListEntry& e, const PatchChoice& choice,
                        const std::string& stored, file::Ops& ops, const squeeze::Drain& out) {
  ZV_TRY(prevSize(choice, ops));
  const std::string prev = ZV_TRY(ops.ReadFile(choice.prev));
  if (std::int64_t(prev.size()) > patch::kMaxPatched) {
    return ui::Fail(Kind::Verify, ui::Detail::PatchTooLarge, {choice.prev});
  }
  file::Handle in = ZV_TRY(ops.Open(stored, {.access = file::Access::Read}));
  const squeeze::Inflated got = patch::Apply(
      [&in](char* buf, std::size_t size) { return in.Read(buf, size); }, prev, out, e.Size);
  (void)in.Close();
  if (got.err) return *got.err;
  if (got.bad) return ui::Fail(Kind::Verify, ui::Detail::PatchInflate, {*got.bad});
  return Ok();
}

}  // namespace zorvent::apply
