// JSON vocabulary of the program. Records (journal lines, results, event
// payloads) keep their declared field order; maps are written with sorted keys.
#pragma once

#include <cmath>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace tovarin {

// Objects keep their keys sorted: for maps written by the program.
using Json = nlohmann::json;
// Objects keep the order in which fields were added: for declared records.
using Record = nlohmann::ordered_json;

// A finite number as itself; NaN and the infinities, which JSON cannot hold,
// as null.
template <class J>
J number_or_null(double v) {
  return std::isfinite(v) ? J(v) : J(nullptr);
}

// Compact text, invalid UTF-8 inside strings replaced by U+FFFD.
std::string to_compact_text(const Json& value);
std::string to_compact_text(const Record& value);
// Two-space indented text, as written for files a person may read.
std::string to_pretty_text(const Record& value);

// The one reader of JSON text, for everything that comes from outside. Text
// nested deeper than 256 levels is refused before anything is built (see
// json_screen.h); a lone surrogate escape reads as U+FFFD. Objects come back
// as maps, so that an object of many keys never costs the square of their
// number, as an order-keeping object would. Otherwise the error text is the
// parser's own message.
std::expected<Json, std::string> parse_json(std::string_view text);
// The same with the parser's callback, called for every event as the value is
// built (duplicate keys, for one, can be caught there).
std::expected<Json, std::string> parse_json(std::string_view text, const Json::parser_callback_t& callback);

}  // namespace tovarin
