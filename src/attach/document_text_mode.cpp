#include "attach/document_text_mode.h"

#include <string>

#include "attach/child_runner.h"
#include "attach/document_text.h"
#include "attach/text_child.h"

namespace tovarin {

namespace {

constexpr int kUnknownFormat = 2;
constexpr unsigned kAlarmSeconds = 25;

using Extractor = ExtractStatus (*)(std::string_view, PlainTextWriter&);

Extractor extractor_for(std::string_view format) {
  if (format == "docx") return extract_docx_text;
  if (format == "odt") return [](std::string_view bytes, PlainTextWriter& out) { return extract_odt_text(bytes, out); };
  if (format == "rtf") return extract_rtf_text;
  if (format == "doc") return extract_doc_text;
  return nullptr;
}

}  // namespace

int run_document_text_mode(std::string_view format) {
  const Extractor extract = extractor_for(format);
  if (!extract) return kUnknownFormat;
  return run_text_child(kAlarmSeconds, kDocumentInputLimit, [extract](std::string_view input, std::string& text) {
    PlainTextWriter out(kConverterOutputCap);
    const ExtractStatus status = extract(input, out);
    if (status == ExtractStatus::TooLarge) return kTextChildTooLarge;
    if (status != ExtractStatus::Done) return kTextChildFailed;
    text = out.take();
    return kTextChildDone;
  });
}

}  // namespace tovarin
