#include "attach/document_converter.h"

namespace tovarin {

std::string_view document_format(std::string_view kind, std::string_view bytes) {
  if (bytes.size() >= 5 && bytes.starts_with("{\\rtf")) return "rtf";
  return kind;
}

ChildCommand document_converter_command(std::string_view format) {
  // Word 97-2003 binaries: catdoc reads them from standard input ("-") and
  // writes UTF-8 without wrapping lines.
  if (format == "doc") return {"/usr/bin/catdoc", {"-d", "utf-8", "-w", "-"}};
  // docx, odt and rtf: pandoc, with its sandbox on because the document comes
  // from outside (no reading of other files, no network for linked resources).
  return {"/usr/bin/pandoc",
          {"--sandbox", "--from=" + std::string(format), "--to=plain", "--wrap=none", "--eol=lf"}};
}

}  // namespace tovarin
