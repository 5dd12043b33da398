#include "app/process_entry.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/deep_links.h"
#include "attach/pdf_text_mode.h"

namespace tovarin {

ProcessMode select_process_mode(int argc, const char* const* argv) {
  static constexpr char kMarker[] = "--tovarin-pdf-text";
  if (argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], kMarker) == 0) return ProcessMode::PdfText;
  return ProcessMode::Application;
}

int app_main(int argc, char** argv) {
  // A write into a pipe whose reader has gone must fail with an error, in
  // both modes, instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (select_process_mode(argc, argv) == ProcessMode::PdfText) return run_pdf_text_mode();
  run_application_process(argc, argv);
}

void run_application_process(int argc, char** argv, ApplicationOptions options) {
  options.arguments.assign(argv, argv + argc);
  scrub_session_texts(argc, argv);
  const int code = run_application(options);
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace tovarin
