// Test entry that is also the PDF-text and document-text helper: the
// attachment reader starts its own executable with "--tovarin-pdf-text" or
// "--tovarin-doc-text", which here is this program.
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "attach/document_text_mode.h"
#include "attach/pdf_text_mode.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::strcmp(argv[1], "--tovarin-pdf-text") == 0) return tovarin::run_pdf_text_mode();
  if (argc >= 3 && std::strcmp(argv[1], tovarin::kDocumentTextMarker) == 0)
    return tovarin::run_document_text_mode(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
