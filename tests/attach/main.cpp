// Test entry that is also the PDF-text helper: the attachment reader starts
// its own executable with "--tovarin-pdf-text", which here is this program.
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "attach/pdf_text_mode.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::strcmp(argv[1], "--tovarin-pdf-text") == 0) return tovarin::run_pdf_text_mode();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
