// Every text shown to a person, in Korean and English side by side.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvent::ui {

// "ko" or "en"; anything but "ko" reads as English.
using Lang = std::string;

// The text of a message key in the language, with "%d" and "%s" filled in
// order from args. An unknown key is returned as it is; without args the text
// is returned unformatted.
std::string T(std::string_view lang, std::string_view key,
              const std::vector<std::string>& args = {});

// The number of catalogue entries.
std::size_t CatalogueSize();

}  // namespace zorvent::ui
