#include "util/json.h"

namespace tovarin {

namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
}  // namespace

std::string to_compact_text(const Json& value) { return value.dump(-1, ' ', false, kReplace); }
std::string to_compact_text(const Record& value) { return value.dump(-1, ' ', false, kReplace); }
std::string to_pretty_text(const Record& value) { return value.dump(2, ' ', false, kReplace); }

std::expected<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<Record, std::string> parse_record(std::string_view text) {
  try {
    return Record::parse(text);
  } catch (const Record::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tovarin
