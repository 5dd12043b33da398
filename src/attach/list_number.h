// List labels shared by the office formats: a counter in a numbering format
// ("3", "03", "c", "iii", "III"...) and the bullet a symbol-font bullet
// stands for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovarin {

// Formats as WordprocessingML names them ("decimal", "decimalZero",
// "lowerLetter", "upperLetter", "lowerRoman", "upperRoman", "none",
// "bullet"); any other format is decimal.
std::string format_list_number(int value, std::string_view format);

// Labels are cut at this many bytes: far beyond any label a word processor
// draws, and a level text repeating its counter cannot grow one without end.
inline constexpr size_t kListLabelLimit = 1024;

// Word lists have nine levels, in every one of its file formats.
inline constexpr int kWordListLevels = 9;

// Links of a style chain (a style based on another) followed at most when a
// Word paragraph's numbering is looked up through its style: deeper than any
// real document, and a loop of styles ends.
inline constexpr int kStyleChainLimit = 32;

// The number after `last` in a list: held at the largest int, where a
// start value near it would otherwise overflow.
int next_list_number(int last);

// Bullets drawn from symbol fonts sit in the private-use area; a reader of
// plain text gets the bullet they stand for. An empty bullet is a plain one.
std::string bullet_text(std::string_view bullet);

}  // namespace tovarin
