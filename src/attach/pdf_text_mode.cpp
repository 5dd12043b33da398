/*
 * Hands the PDF conversion to the shared child runner as a callback; the work deadline is counted
 * from the moment that callback runs, not from process start.
 */
#include "attach/pdf_text_mode.h"

#include <string>

#include "attach/pdf_text.h"
#include "attach/text_child.h"

namespace tovarin {

static_assert(kPdfTextDone == kTextChildDone && kPdfTextFailed == kTextChildFailed &&
              kPdfTextTooLarge == kTextChildTooLarge);

int run_pdf_text_mode() {
  silence_pdf_library();
  return run_text_child(kPdfAlarmSeconds, kPdfInputLimit, [](std::string_view input, std::string& text) {
    Clock& clock = real_clock();
    return pdf_text_from_bytes(input, clock.now() + kPdfWorkDeadline, clock, text);
  });
}

}  // namespace tovarin
