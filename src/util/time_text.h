// Wall-clock times of the program: milliseconds since 1970 and their UTC text.
#pragma once

#include <cstdint>
#include <string>

namespace tovarin {

// Seconds × 1000 + nanoseconds ÷ 1,000,000 (truncated); 0 when the system
// clock reads earlier than 1970.
uint64_t unix_time_ms();

// YYYY-MM-DDTHH:MM:SSZ in UTC; the year has at least four digits.
std::string format_utc_timestamp(uint64_t ms);

}  // namespace tovarin
