/*
 * Checks that TRY returns a failure to the caller at once and otherwise yields the value, for an
 * int, an empty Result and a move-only pointer. One function chains the three and notes its
 * progress after each, which shows where it stopped.
 */
#include "util/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovarin {
namespace {

Result<int> number(bool ok) {
  if (!ok) return std::unexpected("no number");
  return 41;
}

Result<> check(bool ok) {
  if (!ok) return std::unexpected("check failed");
  return {};
}

Result<std::unique_ptr<int>> owned(bool ok) {
  if (!ok) return std::unexpected("nothing owned");
  return std::make_unique<int>(7);
}

// Forwards every failure and goes on with the values; counts how far it got.
Result<int> chain(bool first, bool second, bool third, int& reached) {
  const int n = TRY(number(first));
  reached = 1;
  TRY(check(second));
  reached = 2;
  const auto p = TRY(owned(third));  // move-only values come out whole
  reached = 3;
  // With the helpers' fixed values this is 41 + 7 = 48.
  return n + *p;
}

TEST(Result, TryForwardsTheFirstErrorAndYieldsValues) {
  const struct {
    bool first, second, third;
    int reached;
    const char* error;  // "" for the value 48
  } cases[] = {
      {true, true, true, 3, ""},
      {false, true, true, 0, "no number"},
      {true, false, true, 1, "check failed"},
      {true, true, false, 2, "nothing owned"},
  };
  for (const auto& c : cases) {
    // Stays 0 when the first step fails, since chain writes to it only after a success.
    int reached = 0;
    const auto got = chain(c.first, c.second, c.third, reached);
    // Tests the first character: "" starts with the terminator, so that row expects a value.
    if (*c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    } else {
      EXPECT_EQ(got.value(), 48);
    }
    EXPECT_EQ(reached, c.reached);
  }
}

}  // namespace
}  // namespace tovarin
