// Accelerator texts ("CommandOrControl+Shift+Space") and their form for the
// X11 key grabber ("<Ctrl><Shift>space").
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovarin::window {

// Modifiers first, then exactly one key; names are matched without regard to
// case. Command and Control both mean the Control key on this desktop.
std::expected<std::string, std::string> accelerator_to_keystring(std::string_view accelerator);

}  // namespace tovarin::window
