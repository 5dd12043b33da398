// The application mode: assembles the desktop shell and runs its event loop.
#pragma once

namespace tovarin {

// Returns only when the event loop has ended; the result is the exit code.
int run_application();

}  // namespace tovarin
