// The headless PDF-text mode: PDF bytes on standard input, the pages' text on
// standard output. The attachment reader runs it as a disposable child so
// that a hostile document can only crash or hang that child.
//
// Exit codes: 0 done (the text may be empty), 3 locked, 4 failure (input not
// read, not a PDF, 20 s of work passed, output not written), 5 no pages,
// 6 more than 20,000,000 input bytes. SIGALRM ends it 25 s after start.
// Nothing is written on a failure, and the PDF library's own messages are
// silenced. The caller ignores SIGPIPE beforehand (process entry does).
#pragma once

namespace tovarin {

// Returns the mode's exit code.
int run_pdf_text_mode();

}  // namespace tovarin
