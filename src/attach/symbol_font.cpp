/*
 * Turns symbol-font bytes and private-use characters into Unicode, with one private helper
 * deciding each glyph. The byte-string and single-character entry points both end in that helper,
 * so the two forms of a glyph give the same result. Nothing is kept between calls, and the flag
 * for the Symbol font is taken from the caller as given.
 */
#include "attach/symbol_font.h"

#include <cstdint>

#include "attach/attachment_text.h"

namespace tovarin {

namespace {

// The Symbol font's glyphs from 0x20, by their Unicode characters; 0 where
// it has none (0x7F to 0x9F, and 0xF0).
constexpr char16_t kSymbol[224] = {
    // 0x20
    u' ', u'!', u'∀', u'#', u'∃', u'%', u'&', u'∋', u'(', u')', u'∗', u'+', u',', u'−', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    // 0x40
    u'≅', u'Α', u'Β', u'Χ', u'Δ', u'Ε', u'Φ', u'Γ', u'Η', u'Ι', u'ϑ', u'Κ', u'Λ', u'Μ', u'Ν', u'Ο',
    u'Π', u'Θ', u'Ρ', u'Σ', u'Τ', u'Υ', u'ς', u'Ω', u'Ξ', u'Ψ', u'Ζ', u'[', u'∴', u']', u'⊥', u'_',
    // 0x60
    u'‾', u'α', u'β', u'χ', u'δ', u'ε', u'φ', u'γ', u'η', u'ι', u'ϕ', u'κ', u'λ', u'μ', u'ν', u'ο',
    u'π', u'θ', u'ρ', u'σ', u'τ', u'υ', u'ϖ', u'ω', u'ξ', u'ψ', u'ζ', u'{', u'|', u'}', u'∼', 0,
    // 0x80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xA0
    u'€', u'ϒ', u'′', u'≤', u'⁄', u'∞', u'ƒ', u'♣', u'♦', u'♥', u'♠', u'↔', u'←', u'↑', u'→', u'↓',
    u'°', u'±', u'″', u'≥', u'×', u'∝', u'∂', u'•', u'÷', u'≠', u'≡', u'≈', u'…', u'⏐', u'⎯', u'↵',
    // 0xC0
    u'ℵ', u'ℑ', u'ℜ', u'℘', u'⊗', u'⊕', u'∅', u'∩', u'∪', u'⊃', u'⊇', u'⊄', u'⊂', u'⊆', u'∈', u'∉',
    u'∠', u'∇', u'®', u'©', u'™', u'∏', u'√', u'⋅', u'¬', u'∧', u'∨', u'⇔', u'⇐', u'⇑', u'⇒', u'⇓',
    // 0xE0
    u'◊', u'〈', u'®', u'©', u'™', u'∑', u'⎛', u'⎜', u'⎝', u'⎡', u'⎢', u'⎣', u'⎧', u'⎨', u'⎩', u'⎪',
    0, u'〉', u'∫', u'⌠', u'⎮', u'⌡', u'⎞', u'⎟', u'⎠', u'⎤', u'⎥', u'⎦', u'⎫', u'⎬', u'⎭', 0,
};

char32_t symbol(unsigned char b, bool symbol_font) {
  // The lower bound must be tested before indexing, as b - 0x20 would be negative. Byte 0x61 reads
  // entry 0x41, α; 0xFF reads the last entry, 223. A zero entry falls through to the windows-1252
  // reading below.
  if (symbol_font && b >= 0x20 && kSymbol[b - 0x20] != 0) return kSymbol[b - 0x20];
  // Windows-1252 would read this byte as a middle dot, and 0xA7 as a section sign.
  if (!symbol_font && b == 0xB7) return U'•';
  if (!symbol_font && b == 0xA7) return U'▪';
  const char c = static_cast<char>(b);
  const std::string one = decode_windows_1252(std::string_view(&c, 1));
  size_t at = 0;
  return next_char(one, at);
}

}  // namespace

bool is_symbol_font_name(std::string_view name) {
  constexpr std::string_view kSymbolName = "symbol";
  if (name.size() != kSymbolName.size()) return false;
  // Setting bit 0x20 lowers ASCII capitals, so "SYMBOL" matches too.
  for (size_t i = 0; i < name.size(); ++i)
    if ((name[i] | 0x20) != kSymbolName[i]) return false;
  return true;
}

std::string symbol_font_text(std::string_view bytes, bool symbol_font) {
  std::string out;
  for (char c : bytes) append_utf8(out, symbol(static_cast<unsigned char>(c), symbol_font));
  return out;
}

char32_t symbol_font_char(char32_t c, bool symbol_font) {
  // The low byte is the glyph number: U+F061 becomes 0x61, α in the Symbol font.
  if (c >= 0xF020 && c <= 0xF0FF) return symbol(static_cast<unsigned char>(c & 0xFF), symbol_font);
  // Ordinary characters are glyph numbers only in the Symbol font; in others U+00B7 stays as it
  // is.
  if (c >= 0x20 && c <= 0xFF && symbol_font) return symbol(static_cast<unsigned char>(c), true);
  return c;
}

}  // namespace tovarin
