// List labels shared by the office formats: a counter in a numbering format
// ("3", "03", "c", "iii", "III"...) and the bullet a symbol-font bullet
// stands for.
#pragma once

#include <string>
#include <string_view>

namespace tovarin {

// Formats as WordprocessingML names them ("decimal", "decimalZero",
// "lowerLetter", "upperLetter", "lowerRoman", "upperRoman", "none",
// "bullet"); any other format is decimal.
std::string format_list_number(int value, std::string_view format);

// Bullets drawn from symbol fonts sit in the private-use area; a reader of
// plain text gets the bullet they stand for. An empty bullet is a plain one.
std::string bullet_text(std::string_view bullet);

}  // namespace tovarin
