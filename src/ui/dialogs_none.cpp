// Systems without dialogs of their own here (Linux): the console serves.
#include "ui/windowed.h"

namespace zorvent::ui {

std::unique_ptr<Dialogs> SystemDialogs(Lang) {
  return nullptr;
}

}  // namespace zorvent::ui
