// The PDF-text mode on its own: the same contract as the application's
// "--tovarin-pdf-text" mode, in an executable that links poppler and nothing
// of the desktop, so a child starts in milliseconds instead of loading the
// whole windowing stack first.
#include <csignal>
#include <cstring>

#include "attach/pdf_text_mode.h"
#include "util/log.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::strcmp(argv[1], "--tovarin-pdf-text") == 0) return tovarin::run_pdf_text_mode();
  tovarin::log_line("tovarin-pdf-text only runs as the PDF-text child: tovarin-pdf-text --tovarin-pdf-text");
  return 2;
}
