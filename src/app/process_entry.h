// Process entry: one executable, two modes.
#pragma once

namespace tovarin {

enum class ProcessMode { PdfText, Application };

// Only the first argument after the program path counts: exactly
// "--tovarin-pdf-text" (byte for byte) selects the PDF-text mode; anything
// else, or nothing, the application. Further arguments are ignored.
ProcessMode select_process_mode(int argc, const char* const* argv);

// Ignores SIGPIPE, then runs the selected mode. Returns the PDF-text mode's
// exit code. The application mode never returns: once its event loop has
// ended the process flushes its output and ends at once, so static
// destructors never run under threads that are still draining. It also
// blanks session texts of deep links in `argv` (what /proc shows to other
// users) after keeping its own copy.
int app_main(int argc, char** argv);

}  // namespace tovarin
