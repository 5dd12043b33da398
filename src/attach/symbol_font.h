// Text drawn in symbol fonts. Their bytes are glyph numbers, not characters
// of a code page: in the Symbol font, "a" draws α and 0xA3 draws ≤. Word
// processors keep such text as those bytes (RTF, Word 6 to 2003) or as the
// private-use characters U+F020 to U+F0FF (.docx symbols, Unicode runs).
#pragma once

#include <string>
#include <string_view>

namespace tovarin {

// The font named Symbol, whose every glyph has a Unicode character.
bool is_symbol_font_name(std::string_view name);

// The characters the bytes draw. In the Symbol font each byte is the
// character its glyph shows; other symbol fonts (Wingdings...) show
// pictures with no character, where the bytes stay as windows-1252 reads
// them, save the two bullets lists draw with them (• and ▪).
std::string symbol_font_text(std::string_view bytes, bool symbol_font);

// The same for one character of a run in a symbol font: a private-use
// character U+F020 to U+F0FF stands for its low byte; others stay.
char32_t symbol_font_char(char32_t c, bool symbol_font);

}  // namespace tovarin
