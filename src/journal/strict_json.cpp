/*
 * Turns a text into one JSON object and reads typed fields out of it, with failures answered as
 * message strings. parse_object comes first; the field readers then look a key up in its result
 * and answer an empty optional when it is absent. Whether a field is required is left to the
 * caller, who can word that error with missing().
 */
#include "journal/strict_json.h"

#include <limits>
#include <set>

namespace tovarin::strict_json {

namespace {
std::string wrong_type(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`, expected " + std::string(expected);
}
}  // namespace

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::expected<Json, std::string> parse_object(std::string_view text) {
  std::set<std::string, std::less<>> keys;
  std::string duplicate;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 is the outermost object: {"a":1,"b":{"a":2}} passes, while {"a":1,"a":2} is refused.
    // It has to be noticed during the parse, since the result holds just one of the two values.
    if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!keys.insert(key).second && duplicate.empty()) duplicate = key;
    }
    // True keeps the value in the result; the callback just watches.
    return true;
  };
  auto parsed = parse_json(text, callback);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("expected a JSON object"));
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  return parsed;
}

std::expected<std::optional<std::string>, std::string> string_field(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(wrong_type(key, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::optional<uint64_t>, std::string> unsigned_field(const Json& object, std::string_view key,
                                                                  uint64_t max) {
  const auto it = object.find(key);
  if (it == object.end()) return std::optional<uint64_t>();
  // -1 and 1.0 are stored as other number types and fail here, as does 18446744073709551616, which
  // no longer fits and is read as floating point.
  if (!it->is_number_unsigned()) return std::unexpected(wrong_type(key, "an unsigned integer"));
  const uint64_t v = it->get<uint64_t>();
  if (v > max) return std::unexpected("`" + std::string(key) + "` is out of range");
  return std::optional<uint64_t>(v);
}

std::expected<std::optional<bool>, std::string> bool_field(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::optional<bool>();
  if (!it->is_boolean()) return std::unexpected(wrong_type(key, "a boolean"));
  return std::optional<bool>(it->get<bool>());
}

std::expected<std::optional<std::string>, std::string> nullable_string_field(const Json& object,
                                                                             std::string_view key) {
  const auto it = object.find(key);
  // Null is caught before string_field, which would refuse it as a wrong type; an absent key goes
  // on to string_field and reads as none there.
  if (it != object.end() && it->is_null()) return std::optional<std::string>();
  return string_field(object, key);
}

std::expected<std::optional<uint64_t>, std::string> nullable_unsigned_field(const Json& object,
                                                                           std::string_view key) {
  const auto it = object.find(key);
  if (it != object.end() && it->is_null()) return std::optional<uint64_t>();
  // With the largest uint64_t as the limit, only the type check can fail.
  return unsigned_field(object, key, std::numeric_limits<uint64_t>::max());
}

}  // namespace tovarin::strict_json
