// The attachment reader: file paths in, bounded plain text out, one entry per
// path. Text formats are decoded here; documents and PDFs are converted by
// child processes (see child_runner.h), so that a hostile file can only take
// down a disposable process.
//
// Blocking and stateless: call it from a worker thread, never from the main
// loop. Two calls may run at once; they share only the converters' places
// (child_runner.h), so a document may wait for the children of other calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attach/attach_error.h"
#include "attach/child_runner.h"
#include "util/json.h"

namespace tovarin {

inline constexpr size_t kMaxAttachedFiles = 5;
inline constexpr uint64_t kTextKindLimit = 5'000'000;
inline constexpr uint64_t kDocumentKindLimit = 20'000'000;
inline constexpr uint64_t kAttachedTextUnits = 120'000;

struct AttachedFile {
  std::string name;
  std::string kind;
  uint64_t bytes = 0;
  std::string text;
  uint64_t chars_total = 0;
  std::optional<uint64_t> rows_total;  // csv, tsv and tab only
  bool cut = false;
};

struct AttachError {
  std::string name;
  AttachErrorReason reason;
};

struct AttachmentBatch {
  std::vector<AttachedFile> files;
  std::vector<AttachError> errors;
};

// {"files": [...], "errors": [...]}, every record in declared field order.
Record to_record(const AttachmentBatch& batch);

// How the reader converts documents and PDFs. The defaults run the program's
// own executable in its PDF-text mode and the document converter; tests swap
// in other programs, shorter limits and places of their own.
struct AttachmentTools {
  // The program started with "--tovarin-pdf-text"; none when unknown.
  std::optional<std::string> pdf_helper;
  std::function<ChildCommand(std::string_view kind)> document_command;
  RunnerLimits limits;
  // A document's place is taken before its bytes are read, so the files
  // waiting for a converter hold no memory.
  FifoSlots* converter_slots = &CONVERTER_SLOTS;
};
AttachmentTools default_attachment_tools();

// The PDF-text child: "tovarin-pdf-text" beside the running executable when
// present, else the running executable itself; looked up once per process.
std::optional<std::string> pdf_helper_path();

// The entry of the kind tables for a path, or none (refused unsupported).
std::optional<std::string> attachment_kind(std::string_view path);

// Never fails: every path ends up in `files` or in `errors`, in path order.
AttachmentBatch read_attachments(const std::vector<std::string>& paths);
AttachmentBatch read_attachments(const std::vector<std::string>& paths, const AttachmentTools& tools);
// As above, except that a path whose `foreign` flag is set is never touched:
// it names no file of this computer (a drop from a remote X client, a network
// share, a link no local path comes from), and is refused unreadable in its
// place without taking one of the five places.
AttachmentBatch read_attachments(const std::vector<std::string>& paths, const std::vector<bool>& foreign,
                                 const AttachmentTools& tools);

// Opens without blocking (a FIFO swapped in after the metadata check must not
// hang the reader) and reads at most limit + 1 bytes. Not a regular file once
// opened: Unsupported; more than `limit` bytes: TooBig; open or read error:
// Unreadable.
std::expected<std::string, AttachErrorReason> read_file_limited(const std::string& path, uint64_t limit);

// Text-kind bytes to text by decode_text_bytes; a NUL in the first 8 KiB is
// refused as unreadable.
std::expected<std::string, AttachErrorReason> decode_text_file(std::string_view bytes);

}  // namespace tovarin
