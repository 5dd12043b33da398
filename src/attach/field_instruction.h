// Field instructions whose shown text is written in the instruction itself.
// A MACROBUTTON field (the "click here and type" prompts of letter and fax
// templates) carries no stored result: a word processor shows the text that
// follows the macro's name. An EQ field that sets a reading over its base
// text (a phonetic guide, as East Asian text has them) shows both: here the
// base text, then the reading in parentheses. A SYMBOL field shows one
// character: in the Symbol font, the one its glyph draws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin {

// Of a field's instruction the readers keep this many bytes: any display text
// fits, and a hostile file cannot grow one without end.
inline constexpr size_t kFieldInstructionKept = 1024;

// The text a field shows when its result is not stored, or none.
std::optional<std::string> field_display_text(std::string_view instruction);

// A SYMBOL field, whose result RTF writers store drawn in its font.
bool is_symbol_field(std::string_view instruction);

}  // namespace tovarin
