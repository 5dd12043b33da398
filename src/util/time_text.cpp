/*
 * Reads the wall clock in milliseconds and turns such a count into UTC text by integer arithmetic
 * alone, without the C library's calendar functions or the time zone.
 */
#include "util/time_text.h"

#include <cstdio>
#include <ctime>

namespace tovarin {

uint64_t unix_time_ms() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
}

std::string format_utc_timestamp(uint64_t ms) {
  const uint64_t days = ms / 86'400'000u;
  const uint64_t second_of_day = (ms / 1000u) % 86'400u;

  // Civil-from-days on the proleptic Gregorian calendar, with eras of 146,097
  // days starting on 1 March of year 0. All quantities are non-negative here.
  const uint64_t z = days + 719'468u;
  const uint64_t era = z / 146'097u;
  const uint64_t day_of_era = z - era * 146'097u;
  // Takes out the leap days so that dividing by 365 gives whole years. For ms = 0, day_of_era is
  // 135,080 and this yields (135,080 - 92 + 3 - 0) / 365 = 369.
  const uint64_t year_of_era =
      (day_of_era - day_of_era / 1460u + day_of_era / 36'524u - day_of_era / 146'096u) / 365u;
  const uint64_t day_of_year = day_of_era - (365u * year_of_era + year_of_era / 4u - year_of_era / 100u);
  // Months count from March as 0, which puts the leap day last. Continuing with ms = 0,
  // day_of_year 306 gives mp 10, day 1 and month 1; January belongs to the next civil year, so 369
  // + 1600 + 1 = 1970.
  const uint64_t mp = (5u * day_of_year + 2u) / 153u;
  const uint64_t day = day_of_year - (153u * mp + 2u) / 5u + 1u;
  const uint64_t month = mp < 10u ? mp + 3u : mp - 9u;
  const uint64_t year = year_of_era + era * 400u + (month <= 2u ? 1u : 0u);

  char text[64];
  std::snprintf(text, sizeof text, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ",
                static_cast<unsigned long long>(year), static_cast<unsigned long long>(month),
                static_cast<unsigned long long>(day), static_cast<unsigned long long>(second_of_day / 3600u),
                static_cast<unsigned long long>(second_of_day % 3600u / 60u),
                static_cast<unsigned long long>(second_of_day % 60u));
  return text;
}

}  // namespace tovarin
