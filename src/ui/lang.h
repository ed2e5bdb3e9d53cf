// Which language a run speaks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "ui/messages.h"

namespace zorvent::ui {

using Getenv = std::function<std::string(std::string_view)>;
// Runs a program and gives its output (standard output) and failure.
using Runner = std::function<process::Output(const std::string&, const std::vector<std::string>&)>;

// ZORVENT_UPDATER_LANG ("ko"/"en"), then on macOS the first preferred
// language, on Windows English, else LC_ALL, LC_MESSAGES, LANG; else English.
Lang DetectLang(std::string_view os, const Getenv& getenv, const Runner& run = {});

// "ko" for a locale text beginning with "ko" in any case, else "en".
Lang langOf(std::string_view locale);

// The first entry of `defaults read -g AppleLanguages` output.
std::string firstAppleLang(std::string_view output);

// The macOS user's first preferred language, or "".
std::string macFirstLang(const Runner& run);

}  // namespace zorvent::ui
