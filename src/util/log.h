// Diagnostics: single lines on standard error beginning "[tovarin] ".
// Never pass tokens, session texts, passwords or deep-link URLs here.
#pragma once

#include <functional>
#include <string_view>

namespace tovarin {

// Writes "[tovarin] " + text + "\n" with one write, so lines of different
// threads never interleave.
void log_line(std::string_view text);

// Test seam: while set, lines go to the sink (without prefix or line break)
// instead of standard error. Pass nullptr to restore.
void set_log_sink(std::function<void(std::string_view)> sink);

}  // namespace tovarin
