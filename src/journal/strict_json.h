// Strict reading of one JSON object for the journal's files: a key given twice
// or anything but whitespace after the object is an error (the general parser
// would keep the last duplicate silently). The object comes back as a map: the
// fields are looked up by name, and a line of many keys never costs the square
// of their number, as an order-keeping object would.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace tovarin::strict_json {

[[nodiscard]] std::expected<Json, std::string> parse_object(std::string_view text);

// Typed field access; a missing key is none, a present key of the wrong type
// (null included) or out of range is an error naming the key.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> string_field(const Json& object,
                                                                                  std::string_view key);
[[nodiscard]] std::expected<std::optional<uint64_t>, std::string> unsigned_field(const Json& object,
                                                                                std::string_view key,
                                                                                uint64_t max);
[[nodiscard]] std::expected<std::optional<bool>, std::string> bool_field(const Json& object, std::string_view key);
// A present null reads as none.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> nullable_string_field(const Json& object,
                                                                                           std::string_view key);
[[nodiscard]] std::expected<std::optional<uint64_t>, std::string> nullable_unsigned_field(const Json& object,
                                                                                         std::string_view key);

std::string missing(std::string_view key);

}  // namespace tovarin::strict_json
