/*
 * Checks UTF-8 one sequence at a time; the repairing and the validating function both walk the
 * text with the same step, so they agree on what is well formed. The caller must keep `at` inside
 * the text.
 */
#include "util/utf8.h"

namespace tovarin {

size_t utf8_sequence(std::string_view s, size_t at, size_t& bad) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(at);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need = 0;
  // Only the second byte has a narrower range: after E0 and F0 it shuts out overlong forms, after
  // ED surrogates, and after F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char b = byte(at + k);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted, so it is examined again as a possible start: E2 82 41
      // gives one U+FFFD, then "A".
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    size_t bad = 0;
    const size_t n = utf8_sequence(bytes, at, bad);
    if (n > 0) {
      out.append(bytes.substr(at, n));
      at += n;
    } else {
      out.append("\xEF\xBF\xBD");
      at += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t bad = 0;
    const size_t n = utf8_sequence(bytes, at, bad);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

}  // namespace tovarin
