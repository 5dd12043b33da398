// Resetting one of the application's privacy decisions with the system's
// reset tool (a setting; Linux distributions have none by default).
#pragma once

#include <expected>
#include <string>

namespace tovarin {

// Runs `tool` "reset" `service` `identifier` (no shell) and waits for it.
// Errors: "invalid bundle id: {id}", "Could not run tccutil: {e}",
// "tccutil reset {service} failed: {detail}".
std::expected<void, std::string> reset_privacy_permission(const std::string& tool, const std::string& service,
                                                          const std::string& identifier);

}  // namespace tovarin
