#include "attach/pdf_text.h"

#include <memory>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "attach/attachment_text.h"

namespace tovarin {

int gather_page_texts(int page_count, const std::function<std::string(int)>& page_text,
                      Instant deadline, Clock& clock, std::string& out) {
  out.clear();
  uint64_t units = 0;
  for (int i = 0; i < page_count; ++i) {
    if (clock.now() >= deadline) {
      out.clear();
      return kPdfTextFailed;
    }
    if (units > kPdfTextMark) break;
    std::string text = clean_attachment_text(page_text(i));
    text.resize(trim_end_scan(text));
    if (trim_start_len(text) == 0) continue;  // blank pages leave no separator
    if (!out.empty()) {
      out += "\n\n";
      units += 2;
    }
    units += utf16_len(text);
    out += text;
  }
  return kPdfTextDone;
}

int pdf_text_from_bytes(std::string_view pdf, Instant deadline, Clock& clock,
                        std::string& out) {
  out.clear();
  if (pdf.size() > kPdfInputLimit) return kPdfTextTooLarge;
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!doc) return kPdfTextFailed;
  if (doc->is_locked()) return kPdfTextLocked;
  const int pages = doc->pages();
  if (pages <= 0) return kPdfTextNoPages;
  return gather_page_texts(
      pages,
      [&](int index) -> std::string {
        std::unique_ptr<poppler::page> page(doc->create_page(index));
        if (!page) return {};
        // Reading order, as a person reads the page; the layout modes pad
        // columns with spaces instead.
        const poppler::ustring text = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout);
        // Converted here rather than by the library: one pass, and a stray
        // surrogate becomes U+FFFD instead of invalid bytes.
        return utf16_to_utf8(text.data(), text.size());
      },
      deadline, clock, out);
}

void silence_pdf_library() {
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
}

}  // namespace tovarin
