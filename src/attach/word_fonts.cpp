#include "attach/word_fonts.h"

#include <algorithm>
#include <optional>
#include <string>

#include "attach/code_pages.h"
#include "attach/little_endian.h"
#include "attach/symbol_font.h"

namespace tovarin {

namespace {

using little_endian::u16;
using little_endian::u32;

constexpr size_t kPageSize = 512;  // a page of character properties
// Offsets and sizes of the tables in the file information block.
constexpr size_t kStshf = 0x60, kPlcfbteChpx = 0xB8, kSttbfffn = 0xD0;
constexpr uint8_t kSprmFont = 93;  // sets the run's font number

std::string_view table(std::string_view word, size_t fib_at) {
  const uint32_t fc = u32(word, fib_at), lcb = u32(word, fib_at + 4);
  if (fc > word.size() || lcb > word.size() - fc) return {};
  return word.substr(fc, lcb);
}

// The operand size of a character property change (one-byte codes in these
// versions); none for a code it does not know, which ends the list.
std::optional<size_t> operand_size(uint8_t sprm, std::string_view grpprl, size_t at) {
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

std::optional<int> font_in(std::string_view grpprl) {
  std::optional<int> font;
  for (size_t i = 0; i < grpprl.size();) {
    const auto sprm = static_cast<uint8_t>(grpprl[i++]);
    const auto size = operand_size(sprm, grpprl, i);
    if (!size || i + *size > grpprl.size()) break;
    if (sprm == kSprmFont) font = u16(grpprl, i);
    i += *size;
  }
  return font;
}

// The Normal style's font: style 0's character properties, after its fixed
// part, its name and its paragraph properties.
std::optional<int> normal_style_font(std::string_view stsh) {
  const size_t header = u16(stsh, 0), base_size = u16(stsh, 4);
  const size_t at = 2 + header;
  const std::string_view style = stsh.substr(std::min(at + 2, stsh.size()), u16(stsh, at));
  if (style.size() <= base_size) return std::nullopt;
  size_t p = base_size + 1 + static_cast<unsigned char>(style[base_size]) + 1;  // past the name and its NUL
  p += p & 1;
  p += 2 + u16(style, p);  // the paragraph properties
  p += p & 1;
  const size_t size = u16(style, p);
  if (p + 2 + size > style.size()) return std::nullopt;
  return font_in(style.substr(p + 2, size));
}

}  // namespace

WordFonts::WordFonts(std::string_view word) : word_(word) {
  // The font table: its size, then one entry per font (size less one,
  // flags, weight, character set, alternate name's place, name).
  const std::string_view fonts = table(word, kSttbfffn);
  const size_t end = std::min<size_t>(u16(fonts, 0), fonts.size());
  for (size_t at = 2; at + 6 < end;) {
    const size_t size = static_cast<unsigned char>(fonts[at]) + size_t{1};
    const std::string_view entry = fonts.substr(at, std::min(size, end - at));
    const std::string_view name = entry.substr(6, entry.substr(6).find('\0'));
    const int charset = static_cast<unsigned char>(entry[4]);
    font_code_pages_.push_back(is_symbol_font_name(name) ? kSymbolFontCodePage : charset_code_page(charset, 0));
    at += size;
  }

  const std::string_view stsh = table(word, kStshf);
  default_font_ = normal_style_font(stsh).value_or(u16(stsh, 0) >= 14 ? u16(stsh, 14) : -1);

  // The bin table: n + 1 offsets, then n two-byte page numbers.
  const std::string_view plc = table(word, kPlcfbteChpx);
  if (plc.size() < 4 || (plc.size() - 4) % 6 != 0) return;
  const size_t n = (plc.size() - 4) / 6;
  for (size_t i = 0; i <= n; ++i) fcs_.push_back(u32(plc, 4 * i));
  for (size_t i = 0; i < n; ++i) pages_.push_back(u16(plc, 4 * (n + 1) + 2 * i));
}

int WordFonts::code_page_of(int font, int fallback) const {
  if (font < 0 || static_cast<size_t>(font) >= font_code_pages_.size()) return fallback;
  const int code_page = font_code_pages_[static_cast<size_t>(font)];
  return code_page != 0 ? code_page : fallback;
}

WordFonts::Run WordFonts::at(uint32_t fc, int fallback) const {
  Run run{0, UINT32_MAX, code_page_of(default_font_, fallback)};
  const auto next = std::upper_bound(fcs_.begin(), fcs_.end(), fc);
  if (next == fcs_.begin() || next == fcs_.end()) {
    if (next != fcs_.end()) run.end = *next;
    else if (!fcs_.empty()) run.start = fcs_.back();
    return run;
  }
  run.start = *(next - 1);
  run.end = *next;
  const uint64_t page_at = uint64_t{pages_[static_cast<size_t>(next - fcs_.begin()) - 1]} * kPageSize;
  if (page_at + kPageSize > word_.size()) return run;
  // A page: n + 1 offsets, n one-byte places of the runs' properties (in
  // words; 0 for none), the count n in its last byte.
  const std::string_view fkp = word_.substr(static_cast<size_t>(page_at), kPageSize);
  const size_t runs = static_cast<unsigned char>(fkp[kPageSize - 1]);
  if (4 * (runs + 1) + runs >= kPageSize) return run;
  for (size_t i = 0; i < runs; ++i) {
    if (fc < u32(fkp, 4 * i) || fc >= u32(fkp, 4 * (i + 1))) continue;
    run.start = u32(fkp, 4 * i);
    run.end = u32(fkp, 4 * (i + 1));
    const size_t offset = static_cast<size_t>(static_cast<unsigned char>(fkp[4 * (runs + 1) + i])) * 2;
    if (offset == 0 || offset >= kPageSize - 1) return run;
    const size_t size = static_cast<unsigned char>(fkp[offset]);
    if (const auto font = font_in(fkp.substr(offset + 1, size))) run.code_page = code_page_of(*font, fallback);
    return run;
  }
  return run;
}

}  // namespace tovarin
