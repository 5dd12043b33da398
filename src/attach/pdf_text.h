// Text of a PDF's pages, for the headless PDF-text mode. Kept free of
// <expected> and the JSON helpers so the fuzz target can build it alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace tovarin {

// Exit codes of the PDF-text mode.
inline constexpr int kPdfTextDone = 0;
inline constexpr int kPdfTextLocked = 3;
inline constexpr int kPdfTextFailed = 4;
inline constexpr int kPdfTextNoPages = 5;
inline constexpr int kPdfTextTooLarge = 6;

inline constexpr size_t kPdfInputLimit = 20'000'000;
inline constexpr uint64_t kPdfTextMark = 120'000;
inline constexpr std::chrono::seconds kPdfWorkDeadline{20};
inline constexpr unsigned kPdfAlarmSeconds = 25;

// Joins page texts (cleaned, end-trimmed, blank pages skipped) with a blank
// line. Stops taking pages once more than 120,000 UTF-16 units are gathered,
// so the page that crosses the mark is kept whole. Passing the deadline
// before a page gives kPdfTextFailed and an emptied `out`.
int gather_page_texts(int page_count, const std::function<std::string(int)>& page_text,
                      Instant deadline, Clock& clock, std::string& out);

// The whole conversion of PDF bytes already read: kPdfTextDone with the text,
// or kPdfTextLocked, kPdfTextFailed or kPdfTextNoPages. The lock is checked
// before any page is touched.
int pdf_text_from_bytes(std::string_view pdf, Instant deadline, Clock& clock, std::string& out);

// Keeps the PDF library from printing its own diagnostics: the mode's only
// voice is its exit code.
void silence_pdf_library();

}  // namespace tovarin
