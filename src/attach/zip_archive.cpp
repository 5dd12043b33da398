/*
 * Opens a zip archive over the caller's memory through libzip and streams entries to a callback.
 * Every read draws on the same budget_, which is never refilled, so reading an entry twice costs
 * twice. read_small is a read whose sink collects the chunks.
 */
#include "attach/zip_archive.h"

#include <zip.h>

namespace tovarin {

void ZipArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

std::optional<ZipArchive> ZipArchive::open(std::string_view bytes, uint64_t inflation_budget) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it.
    zip_source_free(source);
    return std::nullopt;
  }
  return ZipArchive(archive, inflation_budget);
}

bool ZipArchive::contains(const std::string& name) const { return zip_name_locate(archive_.get(), name.c_str(), 0) >= 0; }

ZipRead ZipArchive::read(const std::string& name, const std::function<bool(std::string_view)>& sink) {
  const zip_int64_t index = zip_name_locate(archive_.get(), name.c_str(), 0);
  if (index < 0) return ZipRead::Missing;
  zip_file_t* file = zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0);
  if (!file) return ZipRead::Failed;
  struct FileCloser {
    zip_file_t* f;
    ~FileCloser() { zip_fclose(f); }
  } closer{file};

  char chunk[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
    // A checksum mismatch shows up only at the entry's end, so what the sink received counts only
    // once Done is returned.
    if (n < 0) return ZipRead::Failed;
    if (n == 0) return ZipRead::Done;
    // Checked before the sink sees the chunk: a budget of 100000 lets one 65536-byte chunk through
    // and refuses a second.
    if (static_cast<uint64_t>(n) > budget_) return ZipRead::TooLarge;
    budget_ -= static_cast<uint64_t>(n);
    if (!sink(std::string_view(chunk, static_cast<size_t>(n)))) return ZipRead::Stopped;
  }
}

ZipRead ZipArchive::read_small(const std::string& name, size_t limit, std::string& out) {
  out.clear();
  const ZipRead r = read(name, [&](std::string_view chunk) {
    out.append(chunk);
    return out.size() <= limit;
  });
  // This sink stops only beyond the limit, so Stopped means the entry is too long; out then holds
  // the part read so far.
  return r == ZipRead::Stopped ? ZipRead::Failed : r;
}

}  // namespace tovarin
