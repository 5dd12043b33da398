// The first look at JSON text that comes from outside the program (the
// service, the sign-in service, the page, files on disk), before the parser
// builds anything from it.
//
// The parser itself copes with any depth, but much of what is later done with
// a value (copies, comparisons, writing it out) recurses once per level, so a
// small text of deeply nested arrays would overflow a thread's stack far from
// where it was read. And a UTF-16 surrogate escape without its partner
// ("\ud800", which a web view's JSON.stringify writes for a lone surrogate in
// a string) is text the parser refuses outright, so one bad character would
// cost a whole answer or journal line.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin {

// Deepest nesting of arrays and objects accepted: "[]" is one level.
inline constexpr size_t kMaxJsonDepth = 256;

// One linear pass over `text`. Fails with "JSON nested deeper than 256 levels"
// when arrays and objects nest deeper than kMaxJsonDepth. Otherwise answers
// the text to parse: none when `text` can be parsed as it is, or a copy of the
// same length in which every lone surrogate escape reads "\ufffd" (U+FFFD).
// Text that is not JSON passes through for the parser to refuse.
std::expected<std::optional<std::string>, std::string> screen_json_text(std::string_view text);

}  // namespace tovarin
