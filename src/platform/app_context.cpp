/*
 * Allows a shell operation only when both the window and the operation are listed; empty lists
 * allow nothing.
 */
#include "platform/app_context.h"

#include <algorithm>

namespace tovarin::platform {

bool PageGrants::allows(const std::string& window, const std::string& operation) const {
  return std::ranges::find(windows, window) != windows.end() &&
         std::ranges::find(shell, operation) != shell.end();
}

}  // namespace tovarin::platform
