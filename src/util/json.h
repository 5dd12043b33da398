// JSON vocabulary of the program. Records (journal lines, results, event
// payloads) keep their declared field order; maps are written with sorted keys.
#pragma once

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

// Compact text, invalid UTF-8 inside strings replaced by U+FFFD.
std::string to_compact_text(const Json& value);
std::string to_compact_text(const Record& value);
// Two-space indented text, as written for files a person may read.
std::string to_pretty_text(const Record& value);

// Strict parse: the error text is the reader's own message.
std::expected<Json, std::string> parse_json(std::string_view text);
std::expected<Record, std::string> parse_record(std::string_view text);

}  // namespace tovarin
