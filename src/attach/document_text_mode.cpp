#include "attach/document_text_mode.h"

#include <string>

#include "attach/child_runner.h"
#include "attach/document_format.h"
#include "attach/text_child.h"

namespace tovarin {

namespace {

constexpr int kUnknownFormat = 2;
constexpr unsigned kAlarmSeconds = 25;

bool is_document_format(std::string_view format) {
  return format == "doc" || format == "docx" || format == "odt" || format == "rtf";
}

}  // namespace

int run_document_text_mode(std::string_view format) {
  if (!is_document_format(format)) return kUnknownFormat;
  return run_text_child(kAlarmSeconds, kDocumentInputLimit, [](std::string_view input, std::string& text) {
    PlainTextWriter out(kConverterOutputCap);
    const ExtractStatus status = extract_document_text(input, out);
    if (status == ExtractStatus::TooLarge) return kTextChildTooLarge;
    if (status != ExtractStatus::Done) return kTextChildFailed;
    text = out.take();
    return kTextChildDone;
  });
}

}  // namespace tovarin
