// The headless document-text mode: a word-processor document's bytes on
// standard input, its text as UTF-8 on standard output. The attachment reader
// runs it as a disposable child (argv: "--tovarin-doc-text" FORMAT, where
// FORMAT is the kind the file's name gave, "doc", "docx", "odt" or "rtf"), so
// that a hostile document can only crash or hang that child. The document is
// read as the format its content has, whatever the name said
// (document_format.h).
//
// Exit codes: 0 done (the text may be empty), 2 unknown format, 4 failure
// (input not read, not a document of that format, output not written), 6
// more than 20,000,000 input bytes or a package that inflates beyond its
// budget. SIGALRM ends it 25 s after start. Output beyond the converter's
// output cap is not produced: the text stops just past it. The caller ignores
// SIGPIPE beforehand (process entry does).
#pragma once

#include <cstddef>
#include <string_view>

namespace tovarin {

inline constexpr char kDocumentTextMarker[] = "--tovarin-doc-text";
inline constexpr size_t kDocumentInputLimit = 20'000'000;

// Returns the mode's exit code.
int run_document_text_mode(std::string_view format);

}  // namespace tovarin
