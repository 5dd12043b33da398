/*
 * Writes JSON values as text and reads text back, turning parser exceptions into error strings;
 * input passes through screen_json_text before the parser sees it.
 */
#include "util/json.h"

#include "util/json_screen.h"

namespace tovarin {

namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
}  // namespace

std::string to_compact_text(const Json& value) { return value.dump(-1, ' ', false, kReplace); }
std::string to_compact_text(const Record& value) { return value.dump(-1, ' ', false, kReplace); }
std::string to_pretty_text(const Record& value) { return value.dump(2, ' ', false, kReplace); }

std::expected<Json, std::string> parse_json(std::string_view text) {
  return parse_json(text, nullptr);
}

std::expected<Json, std::string> parse_json(std::string_view text, const Json::parser_callback_t& callback) {
  auto screened = screen_json_text(text);
  if (!screened) return std::unexpected(screened.error());
  // The inner optional holds a repaired copy only if something was replaced; otherwise the
  // caller's text is parsed uncopied.
  const std::string_view readable = *screened ? std::string_view(**screened) : text;
  try {
    return Json::parse(readable, callback);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tovarin
