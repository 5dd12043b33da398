// List labels shared by the office formats: a counter in a numbering format
// ("3", "03", "c", "iii", "一", "ア", "α", "Third"...) and the bullet a
// symbol-font bullet stands for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovarin {

// Formats as WordprocessingML names them ("decimal", "decimalZero",
// "lowerLetter", "upperRoman", "ordinalText", "japaneseCounting", "aiueo",
// "ganada", "hebrew1", "russianLower", "thaiLetters", "none", "bullet"...),
// and for the ones it has no name for, names of our own: "lowerGreek",
// "upperGreek", and "decimalZero3" to "decimalZero5" for numbers padded to
// that many digits. Any other format is decimal, and so is a number the
// format has no form for (a counting form past its largest number, a
// circled number past 20).
std::string format_list_number(int value, std::string_view format);

// The format that a row of sample labels stands for ("一, 二, 三, ...",
// "001, 002, 003, ...", "α, β, γ, ..."), as OpenDocument list styles and
// custom WordprocessingML formats give it: one of the names above; "none"
// for an empty sample, decimal for one that is not known.
std::string_view list_format_of_sample(std::string_view sample);

// Labels are cut at this many bytes: far beyond any label a word processor
// draws, and a level text repeating its counter cannot grow one without end.
inline constexpr size_t kListLabelLimit = 1024;

// Word lists have nine levels, in every one of its file formats.
inline constexpr int kWordListLevels = 9;

// Links of a style chain (a style based on another) followed at most when a
// Word paragraph's numbering is looked up through its style: deeper than any
// real document, and a loop of styles ends.
inline constexpr int kStyleChainLimit = 32;

// The number a list level starts at. Word processors count from 0 at the
// lowest, and the binary formats allow no less: a negative start in a file
// (-1, or 0xFFFFFFFF read as a signed number) counts from 0.
int list_start(int start);

// The number after `last` in a list: held at the largest int, where a
// start value near it would otherwise overflow.
int next_list_number(int last);

// Bullets drawn from symbol fonts sit in the private-use area; a reader of
// plain text gets the bullet they stand for. An empty bullet is a plain one.
std::string bullet_text(std::string_view bullet);

}  // namespace tovarin
