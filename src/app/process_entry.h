// Process entry: one executable, three modes.
#pragma once

namespace tovarin {

enum class ProcessMode { PdfText, DocText, Application };

// Only the first argument after the program path counts: exactly
// "--tovarin-pdf-text" (byte for byte) selects the PDF-text mode, exactly
// "--tovarin-doc-text" the document-text mode (whose format is the next
// argument); anything else, or nothing, the application. Further arguments
// are ignored.
ProcessMode select_process_mode(int argc, const char* const* argv);

// Ignores SIGPIPE, then runs the selected mode. Returns the process exit code.
int app_main(int argc, const char* const* argv);

}  // namespace tovarin
