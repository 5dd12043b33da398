/*
 * Reads named streams out of a compound file, which is laid out like a small disk with sectors, an
 * allocation table and a directory. open() checks the signature and runs load(), which builds the
 * allocation table first, because chain() follows it to read the directory and the mini stream.
 * stream() then finds an entry by name and hands its start and size to chain() or, for small
 * streams, to mini_chain(). Damaged links or sizes give nullopt, not a partial stream.
 */
#include "attach/compound_file.h"

#include <algorithm>

#include "attach/little_endian.h"

namespace tovarin {

namespace {

using little_endian::u16;
using little_endian::u32;

// The chain loops run while an id is below this value, so 0xFFFFFFFF ends a chain too.
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
// The list starts at 0x4C, so 109 ids of 4 bytes end exactly at byte 512, the least size open()
// accepts.
constexpr size_t kHeaderDifat = 109;
constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Names in a compound file compare without case; the names looked up here
// are ASCII, so folding the ASCII letters is the whole of it.
bool same_name(std::u16string_view a, std::u16string_view b) {
  const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char16_t x, char16_t y) { return upper(x) == upper(y); });
}

}  // namespace

bool CompoundFile::is_compound_file(std::string_view bytes) { return bytes.starts_with(kSignature); }

std::optional<CompoundFile> CompoundFile::open(std::string_view bytes) {
  if (bytes.size() < 512 || !is_compound_file(bytes)) return std::nullopt;
  CompoundFile file(bytes);
  if (!file.load()) return std::nullopt;
  return file;
}

// With 512-byte sectors, sector 2 starts at byte 1536. The result is empty past the end of the
// file and short for a cut last sector, so callers check its size.
std::string_view CompoundFile::sector(uint32_t id) const {
  // Sector 0 starts after the header, which takes one sector's room.
  const uint64_t at = (static_cast<uint64_t>(id) + 1) * sector_size_;
  if (at >= bytes_.size()) return {};
  return bytes_.substr(static_cast<size_t>(at), sector_size_);
}

bool CompoundFile::load() {
  const uint16_t shift = u16(bytes_, 0x1E);
  const uint16_t mini_shift = u16(bytes_, 0x20);
  if ((shift != 9 && shift != 12) || mini_shift != 6) return false;
  sector_size_ = size_t{1} << shift;
  mini_sector_size_ = size_t{1} << mini_shift;
  mini_cutoff_ = u32(bytes_, 0x38);
  const size_t max_sectors = bytes_.size() / sector_size_ + 1;
  const size_t per_sector = sector_size_ / 4;

  // The sectors holding the allocation table: 109 named in the header, the
  // rest in a chain of further sectors.
  std::vector<uint32_t> fat_sectors;
  const uint32_t fat_count = u32(bytes_, 0x2C);
  // A count larger than the file could hold is refused before it drives the loops below.
  if (fat_count > max_sectors) return false;
  for (size_t i = 0; i < kHeaderDifat && fat_sectors.size() < fat_count; ++i)
    fat_sectors.push_back(u32(bytes_, 0x4C + 4 * i));
  uint32_t difat = u32(bytes_, 0x44);
  for (size_t steps = 0; fat_sectors.size() < fat_count && difat < kEndOfChain; ++steps) {
    const std::string_view s = sector(difat);
    if (s.size() < sector_size_ || steps > max_sectors) return false;
    // The last 4 bytes link to the next such sector, so a 512-byte sector gives 127 ids, not 128.
    for (size_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(u32(s, 4 * i));
    difat = u32(s, sector_size_ - 4);
  }
  for (uint32_t id : fat_sectors) {
    const std::string_view s = sector(id);
    if (s.size() < sector_size_) return false;
    // fat_[i] is the sector after sector i, so the table sectors must be appended in order: with
    // 128 links in each, the link of sector 130 is item 2 of the second one.
    for (size_t i = 0; i < per_sector; ++i) fat_.push_back(u32(s, 4 * i));
  }

  const auto directory = chain(u32(bytes_, 0x30), UINT64_MAX);
  if (!directory) return false;
  // Unused records are kept as well, since left, right and child are indexes into entries_.
  for (size_t at = 0; at + 128 <= directory->size(); at += 128) {
    const std::string_view e = std::string_view(*directory).substr(at, 128);
    Entry entry;
    const size_t name_bytes = std::min<size_t>(u16(e, 0x40), 64);
    for (size_t i = 0; i + 1 < name_bytes; i += 2) entry.name.push_back(static_cast<char16_t>(u16(e, i)));
    while (!entry.name.empty() && entry.name.back() == u'\0') entry.name.pop_back();
    entry.type = static_cast<uint8_t>(e[0x42]);
    entry.left = u32(e, 0x44);
    entry.right = u32(e, 0x48);
    entry.child = u32(e, 0x4C);
    entry.start = u32(e, 0x74);
    // Version 3 files (512-byte sectors) may leave garbage in the high half.
    entry.size = sector_size_ == 512 ? u32(e, 0x78) : (static_cast<uint64_t>(u32(e, 0x7C)) << 32) | u32(e, 0x78);
    entries_.push_back(std::move(entry));
  }
  // stream() reads entries_[0] unchecked and relies on this test.
  if (entries_.empty() || entries_[0].type != 5) return false;

  // A broken mini table or mini stream does not fail the load; larger streams stay readable
  // through chain().
  const auto mini_fat = chain(u32(bytes_, 0x3C), static_cast<uint64_t>(u32(bytes_, 0x40)) * sector_size_);
  if (mini_fat) {
    for (size_t i = 0; i + 4 <= mini_fat->size(); i += 4) mini_fat_.push_back(u32(*mini_fat, i));
  }
  if (auto mini = chain(entries_[0].start, entries_[0].size)) mini_stream_ = std::move(*mini);
  return true;
}

// Appends whole sectors, then cuts: 700 bytes in 512-byte sectors take two sectors, 1024 bytes,
// resized to 700. UINT64_MAX means the size is unknown and reads to the end mark.
std::optional<std::string> CompoundFile::chain(uint32_t start, uint64_t size) const {
  std::string out;
  const size_t max_steps = bytes_.size() / sector_size_ + 1;
  uint32_t id = start;
  for (size_t steps = 0; id < kEndOfChain && out.size() < size; ++steps) {
    // The step limit ends a chain that loops back on itself.
    if (steps > max_steps || id >= fat_.size()) return std::nullopt;
    const std::string_view s = sector(id);
    if (s.empty()) return std::nullopt;
    out.append(s);
    id = fat_[id];
  }
  if (size != UINT64_MAX) {
    if (out.size() < size) return std::nullopt;
    out.resize(static_cast<size_t>(size));
  }
  return out;
}

std::optional<std::string> CompoundFile::mini_chain(uint32_t start, uint64_t size) const {
  std::string out;
  const size_t max_steps = mini_stream_.size() / mini_sector_size_ + 1;
  uint32_t id = start;
  for (size_t steps = 0; id < kEndOfChain && out.size() < size; ++steps) {
    // Mini sectors count from the start of the mini stream, with no header to skip: id 3 is at
    // byte 192.
    const uint64_t at = static_cast<uint64_t>(id) * mini_sector_size_;
    if (steps > max_steps || id >= mini_fat_.size() || at >= mini_stream_.size()) return std::nullopt;
    out.append(std::string_view(mini_stream_).substr(static_cast<size_t>(at), mini_sector_size_));
    id = mini_fat_[id];
  }
  if (out.size() < size) return std::nullopt;
  out.resize(static_cast<size_t>(size));
  return out;
}

// Visits siblings without relying on their sort order and never enters a child storage, so only
// streams directly under the root are found.
std::optional<std::string> CompoundFile::stream(std::u16string_view name) const {
  // The root's children form a tree through left and right siblings.
  std::vector<uint32_t> todo = {entries_[0].child};
  std::vector<bool> seen(entries_.size(), false);
  while (!todo.empty()) {
    const uint32_t id = todo.back();
    todo.pop_back();
    if (id == kNoStream || id >= entries_.size() || seen[id]) continue;
    seen[id] = true;
    const Entry& e = entries_[id];
    if (e.type == 2 && same_name(e.name, name)) {
      // Also keeps a declared size of UINT64_MAX from reaching chain(), where it would mean
      // unknown.
      if (e.size > bytes_.size()) return std::nullopt;
      return e.size < mini_cutoff_ ? mini_chain(e.start, e.size) : chain(e.start, e.size);
    }
    todo.push_back(e.left);
    todo.push_back(e.right);
  }
  return std::nullopt;
}

}  // namespace tovarin
