// The maker's toolkit's words, in Korean and English side by side, as the
// message catalogue keeps the updater's: one keyed table of the toolkit's own
// texts, and of the updater's detail texts (which the updater composes in
// Korean) with their English form, so that a maker reads the toolkit and the
// updater's reasons in one language.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/messages.h"

namespace zorvent::ui {

// The toolkit's own text under key, in English, with "%s" filled in order
// from args. The toolkit composes in English and shows through Said, which
// turns a composed text into the maker's language. A key that is not in
// the table gives the key itself.
std::string Tool(std::string_view key, const std::vector<std::string>& args = {});

// The same text in a language.
std::string ToolIn(Lang lang, std::string_view key, const std::vector<std::string>& args = {});

// A composed text in the maker's language: in English, every updater detail
// the table knows is given in its English form; in Korean, every toolkit
// text in its Korean form. Whatever the table does not know (names, paths,
// the operating system's own words) stays as it is.
std::string Said(Lang lang, std::string_view text);

// One row of the table: its key, and the two texts.
struct ToolEntry {
  std::string_view key;
  std::string_view ko, en;
  bool updater;  // an updater detail (composed in Korean) rather than the toolkit's own
};
const std::vector<ToolEntry>& ToolTable();

}  // namespace zorvent::ui
