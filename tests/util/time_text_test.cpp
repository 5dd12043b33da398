#include "util/time_text.h"

#include <ctime>

#include <gtest/gtest.h>

namespace tovarin {
namespace {

TEST(TimeText, FormatsUtcCalendarDates) {
  const struct {
    uint64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {999, "1970-01-01T00:00:00Z"},                      // fractions are cut, not rounded
      {951'782'400'000, "2000-02-29T00:00:00Z"},          // leap day of a 400-year leap year
      {4'107'542'399'000, "2100-02-28T23:59:59Z"},        // 2100 is not a leap year
      {4'107'542'400'000, "2100-03-01T00:00:00Z"},
      {1'735'689'599'999, "2024-12-31T23:59:59Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00Z"},     // years past 9999 keep every digit
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp(c.ms), c.text) << c.ms;
}

TEST(TimeText, UnixTimeFollowsTheSystemClock) {
  const uint64_t before = static_cast<uint64_t>(std::time(nullptr)) * 1000;
  const uint64_t now = unix_time_ms();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 2000);
}

}  // namespace
}  // namespace tovarin
