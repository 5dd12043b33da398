#include "attach/pdf_text_mode.h"

#include "util/log.h"

namespace tovarin {

int run_pdf_text_mode() {
  log_line("PDF-text mode is not part of this build");
  return 4;
}

}  // namespace tovarin
