// What a word-processor document is, told by its content: people rename
// files, and programs save one format under another's extension (a .docx
// named .doc, an .odt named .docx, RTF or plain text named .doc), which a
// word processor opens all the same.
#pragma once

#include <string_view>

#include "attach/document_text.h"

namespace tovarin {

enum class DocumentFormat {
  Doc,      // a compound file (Word 97-2003, Word 6 and 95)
  Docx,     // a zip package with a Word body
  Odt,      // a zip package with an OpenDocument body
  Rtf,      // begins with the RTF header
  Text,     // none of these: read by the rules of text files
  Unknown,  // a zip package of neither kind
};

DocumentFormat document_format_of(std::string_view bytes);

// The document's text, by the extractor of the format its content has.
// Text that is no text (a NUL among its first bytes) is Damaged.
ExtractStatus extract_document_text(std::string_view bytes, PlainTextWriter& out);

}  // namespace tovarin
