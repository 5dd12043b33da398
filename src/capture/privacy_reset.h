// Resetting one of the application's privacy decisions with the system's
// reset tool (a setting; Linux distributions have none by default).
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace tovarin {

// How long the tool may run before it is killed, and how much of each of its
// output streams is kept for the error text (the rest is read and dropped).
inline constexpr std::chrono::milliseconds kResetToolLimit{30000};
inline constexpr size_t kResetOutputCap = 64 * 1024;

// Runs `tool` "reset" `service` `identifier` (no shell) and waits for it, at
// most `limit`. Errors: "invalid bundle id: {id}", "Could not run the
// permission reset tool: {e}", "permission reset {service} failed: {detail}"
// (detail "timed out" when the tool was killed at the limit).
std::expected<void, std::string> reset_privacy_permission(const std::string& tool, const std::string& service,
                                                          const std::string& identifier,
                                                          std::chrono::milliseconds limit = kResetToolLimit);

}  // namespace tovarin
