// libFuzzer target: arbitrary bytes as the PDF-text mode's input. The mode
// must answer an exit code for anything, never crash or read out of bounds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "attach/attachment_text.h"
#include "attach/pdf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool silenced = (tovarin::silence_pdf_library(), true);
  (void)silenced;
  tovarin::Clock& clock = tovarin::real_clock();
  std::string out;
  const int code = tovarin::pdf_text_from_bytes(std::string_view(reinterpret_cast<const char*>(data), size),
                                                clock.now() + tovarin::kPdfWorkDeadline, clock, out);
  if (code != tovarin::kPdfTextDone && !out.empty()) __builtin_trap();  // failures never carry text
  // Text handed on is valid UTF-8 without the controls cleaning removes.
  if (!tovarin::is_valid_utf8(out)) __builtin_trap();
  for (size_t at = 0; at < out.size();)
    if (tovarin::is_stripped_control(tovarin::next_char(out, at))) __builtin_trap();
  return 0;
}
