#include "attach/word_fonts.h"

#include <algorithm>
#include <optional>
#include <string>

#include "attach/attachment_text.h"
#include "attach/code_pages.h"
#include "attach/little_endian.h"
#include "attach/symbol_font.h"
#include "attach/word_paragraphs.h"

namespace tovarin {

namespace {

using little_endian::u16;
using little_endian::u32;

constexpr size_t kPageSize = 512;  // a page of character properties
// Property changes that set the run's font: Word 6's, and Word 97's for
// ASCII text; Word 97's inserted symbol (its font, then its glyph number).
constexpr uint8_t kWord6Font = 93;
constexpr uint16_t kWord97Font = 0x4A4F, kWord97Symbol = 0x6A09;

// The operand size of a Word 6 character property change (one-byte codes);
// none for a code it does not know, which ends the list.
std::optional<size_t> word6_operand_size(uint8_t sprm, std::string_view grpprl, size_t at) {
  switch (sprm) {
    case 83: return 0;
    case 65: case 66: case 67: case 71: case 75: case 85: case 86: case 87: case 88: case 89: case 90: case 91:
    case 92: case 94: case 98: case 100: case 102: case 104: case 117: case 118:
      return 1;
    case 69: case 72: case 80: case 93: case 96: case 97: case 99: case 101: case 107: case 109: case 110:
      return 2;
    case 73: case 95: return 3;
    case 70: return 4;
    case 68: case 74: case 81: case 82: case 103: case 105: case 106: case 108:  // a size byte, then that many
      return at < grpprl.size() ? static_cast<unsigned char>(grpprl[at]) + size_t{1} : 1;
    default: return std::nullopt;
  }
}

}  // namespace

WordFonts::WordFonts(std::string_view word, Tables tables, bool word97, int fallback)
    : word_(word), word97_(word97), fallback_(fallback) {
  // The font table: Word 6 gives its size, Word 97 its count and extra
  // bytes; then one entry per font: its size less one, flags, weight,
  // character set, and later its name (8-bit in Word 6, after a face
  // description and in UTF-16 in Word 97).
  const std::string_view fonts = tables.fonts;
  const size_t end = word97 ? fonts.size() : std::min<size_t>(u16(fonts, 0), fonts.size());
  const size_t count = word97 ? u16(fonts, 0) : SIZE_MAX;
  const size_t name_at = word97 ? 40 : 6;
  for (size_t at = word97 ? 4 : 2; at + name_at < end && font_code_pages_.size() < count;) {
    const size_t size = static_cast<unsigned char>(fonts[at]) + size_t{1};
    const std::string_view entry = fonts.substr(at, std::min(size, end - at));
    at += size;
    if (entry.size() <= name_at) {  // too short to name a font: it keeps its number
      font_code_pages_.push_back(0);
      continue;
    }
    std::string name;
    if (word97) {
      for (size_t c = name_at; c + 1 < entry.size() && u16(entry, c) != 0; c += 2)
        append_utf8(name, u16(entry, c));
    } else {
      name = entry.substr(name_at, entry.substr(name_at).find('\0'));
    }
    const int charset = static_cast<unsigned char>(entry[4]);
    // Word 97's 8-bit text is windows-1252 whatever the font: there only
    // symbol fonts count.
    const int code_page = charset_code_page(charset, 0);
    font_code_pages_.push_back(is_symbol_font_name(name) ? kSymbolFontCodePage
                               : word97 && code_page != kSymbolCodePage ? 0
                                                                         : code_page);
  }
  default_font_ = default_font(tables.styles);

  // The bin table: n + 1 offsets, then n page numbers (Word 6: two bytes).
  const std::string_view plc = tables.bin_table;
  const size_t pn = word97 ? 4 : 2;
  if (plc.size() < 4 || (plc.size() - 4) % (4 + pn) != 0) return;
  const size_t n = (plc.size() - 4) / (4 + pn);
  for (size_t i = 0; i <= n; ++i) fcs_.push_back(u32(plc, 4 * i));
  for (size_t i = 0; i < n; ++i)
    pages_.push_back(word97 ? u32(plc, 4 * (n + 1) + 4 * i) & 0x3FFFFF : u16(plc, 4 * (n + 1) + 2 * i));
}

WordFonts::Properties WordFonts::read_sprms(std::string_view grpprl) const {
  Properties p;
  for (size_t i = 0; i < grpprl.size();) {
    if (word97_) {
      const uint16_t sprm = u16(grpprl, i);
      i += 2;
      const size_t size = sprm_operand_size(sprm, grpprl, i);
      if (i + size > grpprl.size()) break;
      if (sprm == kWord97Font) p.font = u16(grpprl, i);
      if (sprm == kWord97Symbol) {
        p.symbol_font = u16(grpprl, i);
        p.symbol = u16(grpprl, i + 2);
      }
      i += size;
    } else {
      const auto sprm = static_cast<uint8_t>(grpprl[i++]);
      const auto size = word6_operand_size(sprm, grpprl, i);
      if (!size || i + *size > grpprl.size()) break;
      if (sprm == kWord6Font) p.font = u16(grpprl, i);
      i += *size;
    }
  }
  return p;
}

// The Normal style's font: style 0's character properties, after its fixed
// part, its name (Word 6: a length byte, 8-bit; Word 97: a length, UTF-16)
// and its paragraph properties; else the style sheet's default font.
int WordFonts::default_font(std::string_view stsh) const {
  const size_t header = u16(stsh, 0), base_size = u16(stsh, 4);
  const int fallback = header >= 14 ? u16(stsh, 14) : -1;
  const size_t at = 2 + header;
  const std::string_view style = stsh.substr(std::min(at + 2, stsh.size()), u16(stsh, at));
  if (style.size() <= base_size + 2) return fallback;
  size_t p = word97_ ? base_size + 2 + 2 * static_cast<size_t>(u16(style, base_size)) + 2
                     : base_size + 1 + static_cast<unsigned char>(style[base_size]) + 1;
  p += p & 1;
  p += 2 + u16(style, p);  // the paragraph properties
  p += p & 1;
  const size_t size = u16(style, p);
  if (p + 2 + size > style.size()) return fallback;
  const int font = read_sprms(style.substr(p + 2, size)).font;
  return font >= 0 ? font : fallback;
}

int WordFonts::code_page_of(int font) const {
  if (font < 0 || static_cast<size_t>(font) >= font_code_pages_.size()) return fallback_;
  const int code_page = font_code_pages_[static_cast<size_t>(font)];
  return code_page != 0 ? code_page : fallback_;
}

WordFonts::Run WordFonts::at(uint32_t fc) {
  const Run plain{0, UINT32_MAX, code_page_of(default_font_), 0};
  if (fcs_.size() < 2) return plain;
  const auto next = std::upper_bound(fcs_.begin(), fcs_.end(), fc);
  if (next == fcs_.begin()) return {0, fcs_.front(), plain.code_page, 0};
  if (next == fcs_.end()) return {fcs_.back(), UINT32_MAX, plain.code_page, 0};
  const auto page = static_cast<size_t>(next - fcs_.begin()) - 1;
  if (page != page_read_) read_page(page);
  const auto run = std::upper_bound(page_runs_.begin(), page_runs_.end(), fc,
                                    [](uint32_t at, const Run& r) { return at < r.start; });
  return run == page_runs_.begin() ? Run{fcs_[page], fcs_[page + 1], plain.code_page, 0} : *(run - 1);
}

// The runs of one page, gaps between them filled with runs of the default
// font. A page: n + 1 offsets, n one-byte places of the runs' properties (in
// words; 0 for none), the count n in its last byte.
void WordFonts::read_page(size_t page) {
  page_read_ = page;
  page_runs_.clear();
  const int plain = code_page_of(default_font_);
  uint32_t covered = fcs_[page];
  const auto add = [&](uint32_t start, uint32_t end, int code_page, char32_t symbol) {
    if (start > covered) page_runs_.push_back({covered, start, plain, 0});
    if (end > start && start >= covered) {
      page_runs_.push_back({start, end, code_page, symbol});
      covered = end;
    }
  };
  const uint64_t page_at = uint64_t{pages_[page]} * kPageSize;
  if (page_at + kPageSize <= word_.size()) {
    const std::string_view fkp = word_.substr(static_cast<size_t>(page_at), kPageSize);
    const size_t runs = static_cast<unsigned char>(fkp[kPageSize - 1]);
    for (size_t i = 0; 4 * (runs + 1) + runs < kPageSize && i < runs; ++i) {
      const uint32_t start = u32(fkp, 4 * i), end = u32(fkp, 4 * (i + 1));
      const size_t offset = static_cast<size_t>(static_cast<unsigned char>(fkp[4 * (runs + 1) + i])) * 2;
      if (offset == 0 || offset >= kPageSize - 1) {
        add(start, end, plain, 0);
        continue;
      }
      const Properties p = read_sprms(fkp.substr(offset + 1, static_cast<unsigned char>(fkp[offset])));
      if (p.symbol != 0) add(start, end, code_page_of(p.symbol_font), p.symbol);
      else add(start, end, p.font >= 0 ? code_page_of(p.font) : plain, 0);
    }
  }
  if (covered < fcs_[page + 1]) page_runs_.push_back({covered, fcs_[page + 1], plain, 0});
}

}  // namespace tovarin
