// The start-up setup: turns the hidden window `main` into the floating orb and
// installs every listener through which the outside world reaches the
// program, in a fixed order, once, on the main thread, before the first run
// event.
//
// The pieces other areas own (window state, deep links, quit flow, tray,
// shortcut, clicks elsewhere) are handed in as steps (platform/setup_steps.h);
// a step left empty is skipped, except the orb restore, whose absence shows
// the window where the shell placed it.
#pragma once

#include <expected>
#include <string>

#include "platform/app_context.h"
#include "platform/setup_steps.h"
#include "platform/shell.h"

namespace tovarin {

struct SetupError {
  // Fatal: a stop with its own message ("main window missing", "default icon
  // missing"). Hook: an error the setup returns, reported as the setup's
  // failure.
  enum class Kind { Fatal, Hook };
  Kind kind = Kind::Hook;
  std::string text;
};

std::expected<void, SetupError> setup_app(platform::Shell& shell, const platform::AppContext& context,
                                          const SetupSteps& steps);

}  // namespace tovarin
