#include "attach/document_text_mode.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

#include <unistd.h>

#include "attach/child_runner.h"
#include "attach/document_text.h"

namespace tovarin {

namespace {

constexpr int kDone = 0, kUnknownFormat = 2, kFailed = 4, kTooLarge = 6;
constexpr unsigned kAlarmSeconds = 25;

bool read_stdin_limited(size_t limit, std::string& out) {
  constexpr size_t kChunk = 256 * 1024;
  while (out.size() <= limit) {
    const size_t old = out.size();
    const size_t want = std::min(kChunk, limit + 1 - old);
    out.resize(old + want);
    const ssize_t n = ::read(STDIN_FILENO, out.data() + old, want);
    if (n < 0) {
      out.resize(old);
      if (errno == EINTR) continue;
      return false;
    }
    out.resize(old + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

using Extractor = ExtractStatus (*)(std::string_view, PlainTextWriter&);

Extractor extractor_for(std::string_view format) {
  if (format == "docx") return extract_docx_text;
  if (format == "odt") return [](std::string_view bytes, PlainTextWriter& out) { return extract_odt_text(bytes, out); };
  if (format == "rtf") return extract_rtf_text;
  if (format == "doc") return extract_doc_text;
  return nullptr;
}

}  // namespace

int run_document_text_mode(std::string_view format) {
  const Extractor extract = extractor_for(format);
  if (!extract) return kUnknownFormat;
  // Whatever a hostile document does to an extractor, the process ends here.
  std::signal(SIGALRM, SIG_DFL);
  ::alarm(kAlarmSeconds);

  std::string input;
  if (!read_stdin_limited(kDocumentInputLimit, input)) return kFailed;
  if (input.size() > kDocumentInputLimit) return kTooLarge;

  PlainTextWriter out(kConverterOutputCap);
  const ExtractStatus status = extract(input, out);
  if (status == ExtractStatus::TooLarge) return kTooLarge;
  if (status != ExtractStatus::Done) return kFailed;
  input.clear();
  input.shrink_to_fit();
  // A parent that gave up makes the write fail (SIGPIPE is ignored), which
  // is a failure, not a signal death.
  if (!write_all(STDOUT_FILENO, out.take())) return kFailed;
  return kDone;
}

}  // namespace tovarin
