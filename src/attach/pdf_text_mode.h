// The headless PDF-text mode: PDF bytes on standard input, text on standard output.
#pragma once

namespace tovarin {

// Returns the mode's exit code.
int run_pdf_text_mode();

}  // namespace tovarin
