#include "attach/document_format.h"

#include "attach/attachment_text.h"
#include "attach/compound_file.h"
#include "attach/zip_archive.h"

namespace tovarin {

namespace {

// RTF as the RTF reader takes it: after a byte-order mark and blank lines.
bool has_rtf_header(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  while (!bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '\r' || bytes[0] == '\n'))
    bytes.remove_prefix(1);
  return bytes.starts_with("{\\rtf");
}

}  // namespace

DocumentFormat document_format_of(std::string_view bytes) {
  if (CompoundFile::is_compound_file(bytes)) return DocumentFormat::Doc;
  if (has_rtf_header(bytes)) return DocumentFormat::Rtf;
  if (!bytes.starts_with("PK")) return DocumentFormat::Text;
  // Only the names of the entries are looked at; the extractor reads the
  // package again for its parts.
  const auto zip = ZipArchive::open(bytes, 0);
  if (!zip) return DocumentFormat::Text;
  if (zip->contains("content.xml") || zip->contains("mimetype")) return DocumentFormat::Odt;
  if (zip->contains("_rels/.rels") || zip->contains("[Content_Types].xml")) return DocumentFormat::Docx;
  return DocumentFormat::Unknown;
}

ExtractStatus extract_document_text(std::string_view bytes, PlainTextWriter& out) {
  switch (document_format_of(bytes)) {
    case DocumentFormat::Doc: return extract_doc_text(bytes, out);
    case DocumentFormat::Docx: return extract_docx_text(bytes, out);
    case DocumentFormat::Odt: return extract_odt_text(bytes, out);
    case DocumentFormat::Rtf: return extract_rtf_text(bytes, out);
    case DocumentFormat::Unknown: return ExtractStatus::Damaged;
    case DocumentFormat::Text: break;
  }
  const auto text = decode_text_bytes(bytes);
  if (!text) return ExtractStatus::Damaged;
  out.text(*text);
  return ExtractStatus::Done;
}

}  // namespace tovarin
