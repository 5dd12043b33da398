// Extractors of our own for the word-processor formats the reader accepts:
// each takes a document's bytes and writes its text into a PlainTextWriter in
// reading order (body, tables as tab-separated rows, text boxes and frames
// where they are anchored, fields as their shown result, notes after the
// body). They run inside the document-text child (document_text_mode.h),
// never in the program itself.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "attach/plain_text_writer.h"

namespace tovarin {

enum class ExtractStatus {
  Done,      // the text is in the writer (possibly empty, possibly full)
  Damaged,   // not a document of that format, or broken beyond reading
  TooLarge,  // a zip package inflates beyond its budget
};

// The inflated bytes a .docx or .odt package may hold in the parts that are
// read: far above any real document's XML, far below what fills the deadline.
inline constexpr uint64_t kPackageInflationBudget = 256ull << 20;

ExtractStatus extract_docx_text(std::string_view bytes, PlainTextWriter& out);
ExtractStatus extract_odt_text(std::string_view bytes, PlainTextWriter& out);
// With the day that date fields take as today.
ExtractStatus extract_odt_text(std::string_view bytes, PlainTextWriter& out, const std::tm& today);
ExtractStatus extract_rtf_text(std::string_view bytes, PlainTextWriter& out);
ExtractStatus extract_doc_text(std::string_view bytes, PlainTextWriter& out);

}  // namespace tovarin
