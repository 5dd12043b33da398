// The document-to-text converter: a command that takes a document's bytes on
// standard input and writes its text as UTF-8 on standard output, exiting 0
// on success. Every word-processor format goes to the program's own
// document-text child (document_text_mode.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "attach/child_runner.h"

namespace tovarin {

// The format a document's bytes are converted as: "rtf" whenever they begin
// with an RTF header (whatever the extension says), else the kind itself
// ("doc", "docx", "rtf" or "odt").
std::string_view document_format(std::string_view kind, std::string_view bytes);

// The document-text child: "tovarin-doc-text" beside the running executable
// when present, else the running executable itself, which has the same mode;
// looked up once per process.
std::optional<std::string> document_helper_path();

// The converter command for a format from document_format.
ChildCommand document_converter_command(std::string_view format);

}  // namespace tovarin
