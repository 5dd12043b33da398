#include "util/json.h"

namespace tovarin {

namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// Length of the valid UTF-8 sequence starting at `at`, or the length of the
// maximal invalid prefix (at least 1) with `valid` false.
size_t utf8_sequence(std::string_view s, size_t at, bool& valid) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  valid = false;
  if (lead < 0x80) {
    valid = true;
    return 1;
  }
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    if (at + i >= s.size()) return i;
    const unsigned char c = byte(at + i);
    const unsigned char low = i == 1 ? lo : 0x80;
    const unsigned char high = i == 1 ? hi : 0xBF;
    if (c < low || c > high) return i;
  }
  valid = true;
  return need + 1;
}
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

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    bool valid = false;
    const size_t n = utf8_sequence(bytes, at, valid);
    if (valid) {
      out.append(bytes.substr(at, n));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    at += n;
  }
  return out;
}

}  // namespace tovarin
