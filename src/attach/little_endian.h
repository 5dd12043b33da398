#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Little-endian fields of compound files and the binary Word formats. A field
// that runs past the end of its buffer, or at an offset so large it wraps,
// reads as 0: a damaged table then gives harmless values, never a read out of
// bounds.
namespace tovarin::little_endian {

inline uint16_t u16(std::string_view b, size_t at) {
  if (at + 2 > b.size() || at + 2 < at) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

inline uint32_t u32(std::string_view b, size_t at) {
  if (at + 4 > b.size() || at + 4 < at) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

}  // namespace tovarin::little_endian
