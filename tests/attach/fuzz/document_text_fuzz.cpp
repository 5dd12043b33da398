// libFuzzer target: arbitrary bytes as a document for each of the document
// extractors, or for the one that tells the format by the content (the first
// byte picks which). Every extractor must answer a
// status for anything, never crash, hang or read out of bounds, and the text
// it writes is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "attach/document_format.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using Extractor = tovarin::ExtractStatus (*)(std::string_view, tovarin::PlainTextWriter&);
  static constexpr Extractor kExtractors[] = {
      tovarin::extract_doc_text,
      tovarin::extract_rtf_text,
      [](std::string_view b, tovarin::PlainTextWriter& w) { return tovarin::extract_odt_text(b, w); },
      tovarin::extract_docx_text,
      tovarin::extract_document_text,
  };
  const Extractor extract = kExtractors[data[0] % 5];
  tovarin::PlainTextWriter out(1 << 20);
  extract(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), out);
  if (!tovarin::is_valid_utf8(out.take())) __builtin_trap();
  return 0;
}
