// Read-only access to the streams of a compound file (the container of Word
// 97-2003 documents) held in memory. Every chain of sectors is followed at
// most as many steps as the file has sectors, so a looping or truncated
// chain is an error, never a hang.
//
// Thread affinity: none; one reader per extraction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin {

class CompoundFile {
 public:
  // Whether the bytes begin with the signature of a compound file.
  static bool is_compound_file(std::string_view bytes);
  // None when the bytes are not a compound file or its tables are broken.
  static std::optional<CompoundFile> open(std::string_view bytes);

  // A stream directly under the root storage, by its name compared without
  // case, as the format compares names; none when missing or unreadable.
  std::optional<std::string> stream(std::u16string_view name) const;

 private:
  struct Entry {
    std::u16string name;
    uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    uint32_t left = 0, right = 0, child = 0;
    uint32_t start = 0;
    uint64_t size = 0;
  };

  explicit CompoundFile(std::string_view bytes) : bytes_(bytes) {}
  bool load();
  std::optional<std::string> chain(uint32_t start, uint64_t size) const;
  std::optional<std::string> mini_chain(uint32_t start, uint64_t size) const;
  std::string_view sector(uint32_t id) const;

  std::string_view bytes_;
  size_t sector_size_ = 512;
  size_t mini_sector_size_ = 64;
  uint32_t mini_cutoff_ = 4096;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> mini_fat_;
  std::vector<Entry> entries_;
  std::string mini_stream_;
};

}  // namespace tovarin
