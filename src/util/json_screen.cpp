/*
 * Scans JSON text once ahead of the parser, tracking only bracket depth and whether it is inside a
 * string, to refuse deep nesting and replace lone surrogate escapes.
 */
#include "util/json_screen.h"

namespace tovarin {

namespace {

// The code unit of the "\uXXXX" escape that starts at `at`, if there is one.
std::optional<unsigned> unicode_escape(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::expected<std::optional<std::string>, std::string> screen_json_text(std::string_view text) {
  std::optional<std::string> repaired;
  size_t depth = 0;
  bool in_string = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        // Only brackets outside strings count.
        if (++depth > kMaxJsonDepth) return std::unexpected("JSON nested deeper than 256 levels");
      } else if ((c == ']' || c == '}') && depth > 0) {
        // A stray closing bracket at depth 0 is ignored, so the unsigned depth cannot wrap.
        --depth;
      }
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    const auto unit = unicode_escape(text, i);
    if (!unit) {
      i += 2;  // a two-character escape; a malformed one is the parser's to refuse
      continue;
    }
    if (is_high_surrogate(*unit)) {
      // A high surrogate followed directly by a low one is a valid pair, and both escapes are
      // skipped.
      const auto next = unicode_escape(text, i + 6);
      if (next && is_low_surrogate(*next)) {
        i += 12;
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      if (!repaired) repaired.emplace(text);
      // Four digits replace four digits, so `i` stays valid for both the original text and the
      // copy.
      repaired->replace(i + 2, 4, "fffd");
    }
    i += 6;
  }
  return repaired;
}

}  // namespace tovarin
