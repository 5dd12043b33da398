// Counters that stop at their largest value instead of wrapping to zero.
#pragma once

#include <cstdint>

namespace tovarin {

inline uint32_t saturating_increment(uint32_t n) { return n == UINT32_MAX ? n : n + 1; }

}  // namespace tovarin
