// The document-text mode on its own: the same contract as the application's
// "--tovarin-doc-text" mode, in an executable that links the zip and XML
// libraries and nothing of the desktop, so a child starts in milliseconds.
#include <csignal>
#include <cstring>

#include "attach/document_text_mode.h"
#include "util/log.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && std::strcmp(argv[1], tovarin::kDocumentTextMarker) == 0)
    return tovarin::run_document_text_mode(argv[2]);
  tovarin::log_line("tovarin-doc-text only runs as the document-text child: tovarin-doc-text --tovarin-doc-text FORMAT");
  return 2;
}
