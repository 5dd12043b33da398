// Letter case of ASCII text, for names that protocols compare without case
// (header names, URL schemes, escapes); other bytes are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace tovarin {

inline std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tovarin
