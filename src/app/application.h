// The application mode: assembles the desktop shell and runs its event loop.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ipc/dispatcher.h"
#include "platform/assets.h"
#include "platform/shell.h"

namespace tovarin {

// What a build of the program may change; the program itself uses the
// defaults. Test builds serve a page of their own and add command bodies.
struct ApplicationOptions {
  // The launch's arguments, the program's name first (deep links).
  std::vector<std::string> arguments;
  std::optional<std::span<const platform::EmbeddedAsset>> page;
  std::function<void(Dispatcher&)> register_extra_commands;
};

// Returns only when the event loop has ended, or at once when another
// instance runs (it is given this launch); the result is the exit code.
int run_application(const ApplicationOptions& options);

// Exit code of every fatal stop at start-up.
inline constexpr int kFatalExitCode = 101;

}  // namespace tovarin
