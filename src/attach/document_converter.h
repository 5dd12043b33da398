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

// The document-text child: "tovarin-doc-text" beside the running executable
// when present, else the running executable itself, which has the same mode;
// looked up once per process.
std::optional<std::string> document_helper_path();

// The converter command for a document of this kind ("doc", "docx", "odt" or
// "rtf"); the child reads it as the format its content has.
ChildCommand document_converter_command(std::string_view kind);

}  // namespace tovarin
