/*
 * Turns the binary property pages and style sheet of a document into ParagraphKind values.
 * ParagraphProperties::at narrows a stream offset to a page, then to a run in it, and hands that
 * run's block to apply_sprms; StyleNumbering puts each style's block through the same function
 * when it is built. A list or level that no change sets stays an empty optional, which is what
 * resolve looks for, so call resolve on the result of at.
 */
#include "attach/word_paragraphs.h"

#include <algorithm>

#include "attach/list_number.h"
#include "attach/little_endian.h"

namespace tovarin {

namespace {

using little_endian::u16;
using little_endian::u32;

constexpr size_t kFkpPage = 512;
constexpr uint16_t kParagraphStyle = 1, kNoStyle = 0x0FFF;

// Applies a list of paragraph property changes (sprms).
void apply_sprms(std::string_view grpprl, ParagraphKind& kind) {
  size_t i = 0;
  while (i + 2 <= grpprl.size()) {
    const uint16_t sprm = u16(grpprl, i);
    i += 2;
    const size_t operand = sprm_operand_size(sprm, grpprl, i);
    // A one-byte operand cut off by the end of the block reads as 0.
    const unsigned char value = i < grpprl.size() ? static_cast<unsigned char>(grpprl[i]) : 0;
    if (sprm == 0x2416) kind.in_table = value != 0;                       // in a table
    if (sprm == 0x2417) kind.row_end = value != 0;                        // ends a row
    if (sprm == 0x6649) kind.nested = u32(grpprl, i) > 1;                 // table depth
    if (sprm == 0x244C && value != 0) kind.nested = true;                 // ends an inner row
    // An explicit 0 still sets the optional, so resolve will not take the style's list instead.
    if (sprm == 0x460B) kind.list = static_cast<int16_t>(u16(grpprl, i)); // list override
    if (sprm == 0x260A) kind.list_level = value;                          // list level
    i += operand;
  }
}

}  // namespace

StyleNumbering::StyleNumbering(std::string_view stsh) {
  const size_t header = u16(stsh, 0);
  const size_t count = u16(stsh, 2), base_size = u16(stsh, 4);
  // The header size does not count its own two bytes: a header of 18 puts the first entry at 20.
  size_t at = 2 + header;
  for (size_t istd = 0; istd < count && at + 2 <= stsh.size(); ++istd) {
    const size_t size = u16(stsh, at);
    const std::string_view entry = stsh.substr(at + 2, std::min(size, stsh.size() - at - 2));
    at += 2 + size;
    // Unreadable entries are pushed too, because the position in styles_ is the index by which
    // paragraphs and base links name a style.
    styles_.push_back(read_style(entry, base_size));
  }
}

void StyleNumbering::resolve(ParagraphKind& kind) const {
  size_t istd = kind.style;
  // The step limit ends a chain of styles based on each other in a circle.
  for (int step = 0; step < kStyleChainLimit && istd < styles_.size() && (!kind.list || !kind.list_level); ++step) {
    const Style& style = styles_[istd];
    if (!kind.list) kind.list = style.list;
    if (!kind.list_level) kind.list_level = style.list_level;
    istd = style.base;
  }
}

// A style's paragraph properties are its first property block, after its
// fixed part and its name.
StyleNumbering::Style StyleNumbering::read_style(std::string_view entry, size_t base_size) {
  Style style{kNoStyle, std::nullopt, std::nullopt};
  if (entry.size() < base_size || base_size < 10) return style;
  const uint16_t kind_and_base = u16(entry, 2);
  style.base = kind_and_base >> 4;
  if ((kind_and_base & 0x0F) != kParagraphStyle) return style;
  // The name is a two-byte length, its two-byte characters and a two-byte terminator: with
  // base_size 10 and 3 characters the block starts at 10 + 2 + 6 + 2 = 20.
  size_t at = base_size + 2 + 2 * static_cast<size_t>(u16(entry, base_size)) + 2;  // past the name
  at += at & 1;
  const size_t size = u16(entry, at);
  if (at + 2 + size > entry.size() || size < 2) return style;
  ParagraphKind kind;
  apply_sprms(entry.substr(at + 4, size - 2), kind);  // after the style index
  style.list = kind.list;
  style.list_level = kind.list_level;
  return style;
}

ParagraphProperties::ParagraphProperties(std::string_view word, std::string_view plc) : word_(word) {
  // The table is n + 1 offsets followed by n page numbers, four bytes each: 20 bytes give n = 2,
  // with the pages starting at 12. Any other size leaves both vectors empty, and at then answers
  // with defaults.
  if (plc.size() < 4 || (plc.size() - 4) % 8 != 0) return;
  const size_t n = (plc.size() - 4) / 8;
  for (size_t i = 0; i <= n; ++i) fcs_.push_back(u32(plc, 4 * i));
  for (size_t i = 0; i < n; ++i) pages_.push_back(u32(plc, 4 * (n + 1) + 4 * i) & 0x3FFFFF);
}

ParagraphKind ParagraphProperties::at(uint32_t fc) const {
  // Finds the first boundary above fc, so the range holding fc starts one earlier: with boundaries
  // 100, 200, 300, offset 200 lands on 300 and takes page 1.
  const auto it = std::upper_bound(fcs_.begin(), fcs_.end(), fc);
  if (it == fcs_.begin() || it == fcs_.end()) return {};
  const uint32_t page = pages_[static_cast<size_t>(it - fcs_.begin()) - 1];
  const uint64_t page_at = static_cast<uint64_t>(page) * kFkpPage;
  if (page_at + kFkpPage > word_.size()) return {};
  const std::string_view fkp = word_.substr(static_cast<size_t>(page_at), kFkpPage);
  const size_t runs = static_cast<unsigned char>(fkp[kFkpPage - 1]);
  // Each run costs 13 bytes and each boundary 4, and the last byte is the count, so 29 runs (497
  // bytes) pass and 30 (514) do not.
  if (4 * (runs + 1) + 13 * runs >= kFkpPage) return {};  // more runs than a page holds
  for (size_t i = 0; i < runs; ++i) {
    if (fc < u32(fkp, 4 * i) || fc >= u32(fkp, 4 * (i + 1))) continue;
    const size_t offset = static_cast<size_t>(static_cast<unsigned char>(fkp[4 * (runs + 1) + 13 * i])) * 2;
    return offset == 0 ? ParagraphKind{} : read_papx(fkp, offset);
  }
  return {};
}

ParagraphKind ParagraphProperties::read_papx(std::string_view fkp, size_t offset) {
  if (offset >= kFkpPage - 1) return {};
  size_t cb = static_cast<unsigned char>(fkp[offset]);
  size_t at = offset + 1;
  size_t size;
  // A nonzero count gives an odd length, 5 meaning 9 bytes; after a zero, the next byte counts
  // pairs, 5 meaning 10.
  if (cb != 0) {
    size = 2 * cb - 1;
  } else {
    size = 2 * static_cast<size_t>(static_cast<unsigned char>(fkp[offset + 1]));
    at = offset + 2;
  }
  ParagraphKind kind;
  kind.style = u16(fkp, at);
  // The min keeps substr from throwing when the block starts at the page's very end.
  apply_sprms(fkp.substr(std::min(at + 2, fkp.size()), size >= 2 ? size - 2 : 0), kind);  // after istd
  // Done after all changes are applied, so that nesting wins over a row end in whatever order the
  // two came.
  if (kind.nested) kind.row_end = false;
  return kind;
}

}  // namespace tovarin
