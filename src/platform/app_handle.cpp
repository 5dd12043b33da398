/*
 * Holds the process's shell pointer; the release store makes the shell's prior set-up visible to
 * acquiring readers.
 */
#include "platform/app_handle.h"

#include <atomic>

namespace tovarin::platform {

namespace {
std::atomic<Shell*> g_shell{nullptr};
}

Shell* app_shell() { return g_shell.load(std::memory_order_acquire); }

void set_app_shell(Shell* shell) { g_shell.store(shell, std::memory_order_release); }

}  // namespace tovarin::platform
