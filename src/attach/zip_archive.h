// Read-only access to a zip archive held in memory, for the office formats
// that are zip packages of XML parts. Entries are streamed in chunks, never
// inflated whole, and every byte inflated counts against one budget for the
// whole archive, so a small archive that inflates to gigabytes is refused
// after the budget instead of filling memory or the deadline.
//
// Thread affinity: none; one archive per extraction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;

namespace tovarin {

enum class ZipRead {
  Done,     // the whole entry went to the sink
  Missing,  // no entry of that name
  Failed,   // damaged, encrypted, or a checksum mismatch
  TooLarge, // the archive's inflation budget ran out
  Stopped,  // the sink asked to stop
};

class ZipArchive {
 public:
  // None when the bytes are not a zip archive. `bytes` must outlive the
  // archive.
  static std::optional<ZipArchive> open(std::string_view bytes, uint64_t inflation_budget);

  // Whether the archive has an entry of that name.
  bool contains(const std::string& name) const;

  // The sink answers false to stop reading.
  ZipRead read(const std::string& name, const std::function<bool(std::string_view chunk)>& sink);

  // The entry as one string, for the small parts (relationship lists);
  // Failed beyond `limit` bytes.
  ZipRead read_small(const std::string& name, size_t limit, std::string& out);

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  ZipArchive(zip* archive, uint64_t budget) : archive_(archive), budget_(budget) {}

  std::unique_ptr<zip, Closer> archive_;
  uint64_t budget_;
};

}  // namespace tovarin
