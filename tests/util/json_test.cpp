#include "util/json.h"

#include <gtest/gtest.h>

namespace tovarin {
namespace {

TEST(Json, LossyUtf8ReplacesEachMaximalInvalidSequence) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀
      {"a\xFFz", "a\xEF\xBF\xBDz"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong: two bad bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"\xE2\x82", "\xEF\xBF\xBD"},                         // cut at the end: one replacement
      {"\xF0\x9F\x98z", "\xEF\xBF\xBDz"},
      {"\x80", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

TEST(Json, RecordsKeepDeclaredOrderAndMapsAreSorted) {
  Record record;
  record["seq"] = 2;
  record["source"] = "mic";
  record["start_ms"] = 10;
  EXPECT_EQ(to_compact_text(record), R"({"seq":2,"source":"mic","start_ms":10})");
  EXPECT_EQ(to_pretty_text(record), "{\n  \"seq\": 2,\n  \"source\": \"mic\",\n  \"start_ms\": 10\n}");

  Json map;
  map["status"] = 200;
  map["body"] = "x";
  EXPECT_EQ(to_compact_text(map), R"({"body":"x","status":200})");
}

TEST(Json, WritingNeverFailsOnInvalidUtf8AndParsingReportsErrors) {
  Json value = std::string("a\xFF");
  EXPECT_EQ(to_compact_text(value), "\"a\xEF\xBF\xBD\"");
  EXPECT_FALSE(parse_json("{\"a\":").has_value());
  EXPECT_EQ(parse_json(R"({"a":[1,2]})").value()["a"][1], 2);
}

}  // namespace
}  // namespace tovarin
