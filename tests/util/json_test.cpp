/*
 * Runs the JSON helpers on input at the edge of what is valid: broken UTF-8, cut-off text, deep
 * nesting and lone surrogate escapes. Most tests walk a table that pairs an input with its
 * expected result, and they share no state. Bad bytes and lone surrogates are expected to become
 * U+FFFD, written here as EF BF BD, while malformed or too deeply nested text must come back as an
 * error value.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace tovarin {
namespace {

// Bytes that could still begin a valid character count as one bad sequence: F0 9F 98 before "z"
// gives one replacement. ED may not be followed by A0, so ED A0 80 breaks at once and gives three.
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
  // "status" is set first yet written second: Json sorts its keys, while Record keeps the order of
  // insertion.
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

// Repeats `open` and `close` around `inner`: depth 2 with the object arguments gives
// {"a":{"a":1}}. Objects need an inner value, because {"a":} is not JSON.
std::string nested(size_t depth, std::string_view open = "[", std::string_view close = "]",
                   std::string_view inner = "") {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Depth counts the brackets open at once, not their total. An array around two nested(255) reaches
// 1 + 255 = 256 and passes, while around nested(256) it reaches 257 and is refused.
TEST(Json, NestingBeyondTheLimitIsRefusedBeforeAnythingIsBuilt) {
  const std::string too_deep = "JSON nested deeper than 256 levels";
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(256), true},
      {nested(257), false},
      {nested(200'000), false},  // would take a thread's stack with the first copy
      {nested(256, "{\"a\":", "}", "1"), true},
      {nested(257, "{\"a\":", "}", "1"), false},
      {"[" + nested(256) + "," + nested(256) + "]", false},
      {"[" + nested(255) + "," + nested(255) + "]", true},
      // Brackets inside strings are text, escaped quotes included.
      {"[\"" + nested(300) + "\\\"[[[\"]", true},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text.substr(0, 40);
    // Reading error() from a result that holds a value is undefined, so a wrongly accepted text is
    // reported above and skipped here.
    if (!c.ok && !parsed) {
      EXPECT_EQ(parsed.error(), too_deep);
    }
  }
}

TEST(Json, LoneSurrogateEscapesReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string text, value;
  } cases[] = {
      {R"("\ud800")", fffd},
      {R"("a\uDBFFb")", "a" + fffd + "b"},
      {R"("\udc00")", fffd},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
      {R"("\udc00\ud800")", fffd + fffd},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a proper pair is kept
      {R"("\\ud800")", "\\ud800"},                 // an escaped backslash, then plain text
      {R"("\ud800)", ""},                            // unterminated: still the parser's error
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    // An empty expected value marks a text that must fail to parse.
    if (c.value.empty()) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->get<std::string>(), c.value) << c.text;
  }
  // In keys too, and the callback form reads the same way.
  auto keyed = parse_json(R"({"\ud800":1})", [](int, Json::parse_event_t, Json&) { return true; });
  ASSERT_TRUE(keyed);
  EXPECT_EQ((*keyed)[fffd], 1);
}

}  // namespace
}  // namespace tovarin
