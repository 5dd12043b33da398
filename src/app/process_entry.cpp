/*
 * Chooses one of three modes from the first argument and runs it. The two text modes return their
 * exit code through app_main, while the application mode ends the process itself. That mode raises
 * the file limit, copies the arguments, blanks the session texts in argv and only then starts the
 * event loop.
 */
#include "app/process_entry.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/deep_links.h"
#include "app/launch_handoff.h"
#include "attach/document_text_mode.h"
#include "attach/pdf_text_mode.h"
#include "util/log.h"

namespace tovarin {

// The comparison is exact, so "--tovarin-pdf-text=1" starts the application.
ProcessMode select_process_mode(int argc, const char* const* argv) {
  static constexpr char kMarker[] = "--tovarin-pdf-text";
  if (argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], kMarker) == 0) return ProcessMode::PdfText;
  if (argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], kDocumentTextMarker) == 0) return ProcessMode::DocText;
  return ProcessMode::Application;
}

int app_main(int argc, char** argv) {
  // A write into a pipe whose reader has gone must fail with an error, in
  // both modes, instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  const ProcessMode mode = select_process_mode(argc, argv);
  if (mode == ProcessMode::PdfText) return run_pdf_text_mode();
  if (mode == ProcessMode::DocText) return run_document_text_mode(argc >= 3 && argv[2] ? argv[2] : "");
  // Does not return, so this path needs no return value.
  run_application_process(argc, argv);
}

void raise_open_file_limit() {
  rlimit files{};
  // Nothing is done when the limits cannot be read or the soft one already equals the hard one.
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
    log_line("the open-file limit cannot be raised: " + std::string(std::strerror(errno)));
  }
}

void run_application_process(int argc, char** argv, ApplicationOptions options) {
  raise_open_file_limit();
  options.arguments = launch_arguments(argc, argv);
  // Must follow the copy above: it overwrites argv in place, and the links would reach the
  // application without their sessions.
  scrub_session_texts(argc, argv);
  const int code = run_application(options);
  // _exit does not flush stdio buffers, so output still waiting in them would be lost without
  // this.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace tovarin
