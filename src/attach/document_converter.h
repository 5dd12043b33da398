// The document-to-text converter: a command that takes a document's bytes on
// standard input and writes its text as UTF-8 on standard output, exiting 0
// on success. Linux has no single system converter for word-processor files,
// so each format goes to a well-kept tool that honours that contract.
#pragma once

#include <string_view>

#include "attach/child_runner.h"

namespace tovarin {

// The format a document's bytes are converted as: "rtf" whenever they begin
// with an RTF header (whatever the extension says), else the kind itself
// ("doc", "docx", "rtf" or "odt").
std::string_view document_format(std::string_view kind, std::string_view bytes);

// The converter command for a format from document_format.
ChildCommand document_converter_command(std::string_view format);

}  // namespace tovarin
