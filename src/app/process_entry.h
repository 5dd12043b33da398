// Process entry: one executable, three modes.
#pragma once

#include "app/application.h"

namespace tovarin {

enum class ProcessMode { PdfText, DocText, Application };

// Only the first argument after the program path counts: exactly
// "--tovarin-pdf-text" (byte for byte) selects the PDF-text mode, exactly
// "--tovarin-doc-text" the document-text mode (whose format is the next
// argument); anything else, or nothing, the application. Further arguments
// are ignored.
ProcessMode select_process_mode(int argc, const char* const* argv);

// Ignores SIGPIPE, then runs the selected mode. Returns the PDF-text mode's
// exit code; the application mode ends the process (run_application_process).
int app_main(int argc, char** argv);

// Raises the soft open-file limit to the hard one. Desktops start programs
// with a soft limit of 1,024 and a far higher hard one: the limit is the
// program's to raise, and every call waiting on the network holds a socket.
// A failure leaves the limit as it was, with a diagnostic line.
void raise_open_file_limit();

// The application mode as a process: raises the open-file limit, keeps its
// own copy of the arguments (those tovarin-launch handed over, when it
// started the program), blanks session texts of deep links in `argv` (what
// /proc shows to every local user), runs the application and, once its event
// loop has ended, flushes the output and ends at once, so static destructors
// never run under threads that are still draining.
[[noreturn]] void run_application_process(int argc, char** argv, ApplicationOptions options = {});

}  // namespace tovarin
