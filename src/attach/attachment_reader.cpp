/*
 * Takes file paths one at a time and yields either cleaned, length-limited text or a refusal with
 * its reason. `read_attachments` filters by extension and metadata, `extract` decodes text kinds
 * in this process or feeds the bytes of a document to a child, and the result is cleaned, trimmed
 * and cut. Sizes are checked from the metadata and again while reading, because a file can change
 * in between. `to_record` turns the finished batch into nested records.
 */
#include "attach/attachment_reader.h"

#include <array>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "attach/attachment_text.h"
#include "attach/document_converter.h"

namespace tovarin {

namespace {

// Entries must be lowercase, because `attachment_kind` lowers the extension before looking it up.
constexpr std::array<std::string_view, 16> kTextKinds = {
    "csv", "tsv", "tab", "txt", "text", "md", "markdown", "json",
    "jsonl", "xml", "html", "htm", "yaml", "yml", "log", "vcf",
};
constexpr std::array<std::string_view, 5> kDocumentKinds = {"pdf", "doc", "docx", "rtf", "odt"};
constexpr std::array<std::string_view, 3> kRowCountedKinds = {"csv", "tsv", "tab"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view s) {
  for (auto e : table)
    if (e == s) return true;
  return false;
}

bool is_text_kind(std::string_view kind) { return contains(kTextKinds, kind); }

// The text after the last "." of the final component; none without a dot or
// when the only dot comes first (".bashrc"); empty for a name ending in a dot.
std::optional<std::string_view> extension_of(std::string_view path) {
  const auto last = path_final_component(path);
  if (!last) return std::nullopt;
  const size_t dot = last->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return last->substr(dot + 1);
}

// Counts the lines that hold more than whitespace, less one for the header line: "a,b\n1,2\n\n3,4"
// has three such lines and gives 2. Text without such a line gives 0, which also keeps the
// unsigned subtraction from wrapping.
uint64_t count_rows(std::string_view text) {
  uint64_t rows = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) lf = text.size();
    if (trimmed_len(text.substr(at, lf - at)) > 0) ++rows;
    at = lf + 1;
  }
  return rows > 0 ? rows - 1 : 0;
}

struct Extracted {
  std::string text;
  bool capped = false;
  bool stderr_seen = false;
};

// Returns raw text, not yet cleaned or cut. Text kinds need no converter place; the others hold
// one from before the read, and it moves into the runner together with the bytes.
std::expected<Extracted, AttachErrorReason> extract(const std::string& path, const std::string& kind,
                                                    const AttachmentTools& tools) {
  if (is_text_kind(kind)) {
    auto bytes = read_file_limited(path, kTextKindLimit);
    if (!bytes) return std::unexpected(bytes.error());
    auto text = decode_text_file(*bytes);
    if (!text) return std::unexpected(text.error());
    return Extracted{std::move(*text)};
  }
  // Tested before a place is taken, so a PDF that can't be converted doesn't wait in the queue.
  if (kind == "pdf" && !tools.pdf_helper) return std::unexpected(AttachErrorReason::Unreadable);
  FifoSlots::Slot turn = tools.converter_slots->take();
  auto bytes = read_file_limited(path, kDocumentKindLimit);
  if (!bytes) return std::unexpected(bytes.error());
  if (kind == "pdf") {
    auto out = run_child_with_timeout(std::move(turn), {*tools.pdf_helper, {"--tovarin-pdf-text"}},
                                      std::move(*bytes), classify_pdf_helper_exit, tools.limits);
    if (!out) return std::unexpected(out.error());
    // Output that hit the runner's cap is still accepted; the flag travels on and ends up in
    // `cut`.
    return Extracted{collect_child_output(*out), out->capped};
  }
  ChildCommand command = tools.document_command(kind);
  auto out = run_child_with_timeout(std::move(turn), std::move(command), std::move(*bytes), classify_converter_exit,
                                    tools.limits);
  if (!out) return std::unexpected(out.error());
  Extracted e{collect_child_output(*out), out->capped, out->stderr_seen};
  // A converter that complained and produced nothing failed, whatever its
  // exit status says.
  if (e.stderr_seen && trimmed_len(e.text) == 0) return std::unexpected(AttachErrorReason::Unreadable);
  return e;
}

}  // namespace

// Gives the lowercase extension if a table lists it, so "Report.PDF" yields "pdf". Only ASCII
// letters are lowered. The content is not looked at.
std::optional<std::string> attachment_kind(std::string_view path) {
  const auto ext = extension_of(path);
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  std::string lower(*ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (contains(kTextKinds, lower) || contains(kDocumentKinds, lower)) return lower;
  return std::nullopt;
}

// The PDF-text child: the light "tovarin-pdf-text" beside this executable
// when it is there, else this executable itself, which has the same mode.
std::optional<std::string> pdf_helper_path() {
  static const std::optional<std::string> path = []() -> std::optional<std::string> {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // `readlink` neither terminates its result nor reports truncation, so a completely filled
    // buffer may hold a shortened path and is treated as unknown.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    const std::string helper = buf.substr(0, buf.rfind('/') + 1) + "tovarin-pdf-text";
    if (::access(helper.c_str(), X_OK) == 0) return helper;
    return buf;
  }();
  return path;
}

AttachmentTools default_attachment_tools() {
  return AttachmentTools{pdf_helper_path(), document_converter_command, RunnerLimits{}, &CONVERTER_SLOTS};
}

std::expected<std::string, AttachErrorReason> read_file_limited(const std::string& path, uint64_t limit) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(AttachErrorReason::Unreadable);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  struct stat st{};
  // Asks the open descriptor rather than the path, so the answer concerns the very file that is
  // read below.
  if (::fstat(fd, &st) != 0) return std::unexpected(AttachErrorReason::Unreadable);
  if (!S_ISREG(st.st_mode)) return std::unexpected(AttachErrorReason::Unsupported);

  std::string out;
  // The one extra byte tells a file exactly at the limit from a longer one: with a limit of
  // 5,000,000 reading stops at 5,000,001 bytes, enough to refuse without loading the rest.
  const uint64_t want_total = limit + 1;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size) + 1, want_total)));
  constexpr size_t kChunk = 256 * 1024;
  while (out.size() < want_total) {
    const size_t old = out.size();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, want_total - old));
    out.resize(old + want);
    const ssize_t n = ::read(fd, out.data() + old, want);
    if (n < 0) {
      // Takes back the zero bytes that `resize` added for this read; without that an interrupted
      // read would leave them in the text.
      out.resize(old);
      if (errno == EINTR) continue;
      return std::unexpected(AttachErrorReason::Unreadable);
    }
    out.resize(old + static_cast<size_t>(n));
    // End of file is a read of 0 bytes. A short read just goes round again.
    if (n == 0) break;
  }
  if (out.size() > limit) return std::unexpected(AttachErrorReason::TooBig);
  return out;
}

std::expected<std::string, AttachErrorReason> decode_text_file(std::string_view bytes) {
  if (auto text = decode_text_bytes(bytes)) return std::move(*text);
  return std::unexpected(AttachErrorReason::Unreadable);
}

AttachmentBatch read_attachments(const std::vector<std::string>& paths) {
  return read_attachments(paths, default_attachment_tools());
}

AttachmentBatch read_attachments(const std::vector<std::string>& paths, const AttachmentTools& tools) {
  return read_attachments(paths, {}, tools);
}

// The order of the checks decides which reason is reported: a sixth file that is also too big is
// refused as `TooMany`, and one with an unknown extension is `Unsupported` however many came
// before it.
AttachmentBatch read_attachments(const std::vector<std::string>& paths, const std::vector<bool>& foreign,
                                 const AttachmentTools& tools) {
  AttachmentBatch batch;
  size_t accepted = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const auto refuse = [&](AttachErrorReason reason) {
      batch.errors.push_back({attachment_display_name(path), reason});
    };
    // `foreign` may be shorter than `paths`; a path without a flag counts as local.
    if (i < foreign.size() && foreign[i]) {
      refuse(AttachErrorReason::Unreadable);
      continue;
    }
    const auto kind = attachment_kind(path);
    if (!kind) {
      refuse(AttachErrorReason::Unsupported);
      continue;
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
      refuse(AttachErrorReason::Unreadable);
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      refuse(AttachErrorReason::Unsupported);
      continue;
    }
    // Every file that gets this far takes one of the places, even when it
    // later proves too big, empty or unreadable.
    if (accepted >= kMaxAttachedFiles) {
      refuse(AttachErrorReason::TooMany);
      continue;
    }
    ++accepted;

    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // The limit itself is allowed: a text file of 5,000,000 bytes passes and one of 5,000,001 does
    // not.
    if (size > (is_text_kind(*kind) ? kTextKindLimit : kDocumentKindLimit)) {
      refuse(AttachErrorReason::TooBig);
      continue;
    }
    if (size == 0) {
      refuse(AttachErrorReason::Empty);
      continue;
    }

    auto extracted = extract(path, *kind, tools);
    if (!extracted) {
      refuse(extracted.error());
      continue;
    }
    std::string cleaned = clean_attachment_text(extracted->text);
    // Frees the raw text before the shortened copy is made, so that the raw, cleaned and cut texts
    // are not all held at once.
    extracted->text.clear();
    extracted->text.shrink_to_fit();
    // Only the end is trimmed; leading whitespace stays in the text. The test below merely asks
    // whether anything else is left.
    cleaned.resize(trim_end_scan(cleaned));
    if (trim_start_len(cleaned) == 0) {
      refuse(AttachErrorReason::Empty);
      continue;
    }

    AttachedFile file;
    file.name = attachment_display_name(path);
    file.kind = *kind;
    file.bytes = size;
    file.text = std::string(truncate_utf16_units(cleaned, kAttachedTextUnits));
    file.chars_total = utf16_len(cleaned);
    // The totals describe the whole cleaned text, not the shortened one: 130,000 ASCII characters
    // give `chars_total` 130,000, a text of 120,000 and `cut` set. If the converter's output was
    // capped, `cut` is set even when everything received fits.
    file.cut = file.text.size() < cleaned.size() || extracted->capped;
    if (contains(kRowCountedKinds, *kind)) file.rows_total = count_rows(cleaned);
    batch.files.push_back(std::move(file));
  }
  return batch;
}

Record to_record(const AttachmentBatch& batch) {
  Record files = Record::array();
  for (const auto& f : batch.files) {
    Record r;
    r["name"] = f.name;
    r["kind"] = f.kind;
    r["bytes"] = f.bytes;
    r["text"] = f.text;
    r["chars_total"] = f.chars_total;
    // The key is present for every kind, with null where rows are not counted.
    r["rows_total"] = f.rows_total ? Record(*f.rows_total) : Record(nullptr);
    r["cut"] = f.cut;
    files.push_back(std::move(r));
  }
  Record errors = Record::array();
  for (const auto& e : batch.errors) {
    Record r;
    r["name"] = e.name;
    r["reason"] = std::string(attach_error_word(e.reason));
    errors.push_back(std::move(r));
  }
  Record out;
  out["files"] = std::move(files);
  out["errors"] = std::move(errors);
  return out;
}

}  // namespace tovarin
