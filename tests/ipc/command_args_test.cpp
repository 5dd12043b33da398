/*
 * Checks how JSON arguments are decoded against a command's table entry: which inputs pass, the
 * exact text of each refusal and what the accessors return afterwards. Both helpers start from a
 * command name, look up its spec and give parsed JSON straight to the decoder, so no dispatcher or
 * runtime takes part. The first test compares error texts row by row; the second reads values out
 * of successful decodes.
 */
#include "ipc/command_args.h"

#include <gtest/gtest.h>

namespace tovarin {
namespace {

// `value()` throws when the lookup finds nothing, so a misspelt command name ends the test instead
// of producing a misleading comparison.
CommandSpec spec(std::string_view name) { return find_command(name).value(); }

// Success is folded into the empty string, which lets a single string comparison cover accepted
// and refused rows alike.
std::string decode_error(std::string_view command, const char* args) {
  auto decoded = decode_command_args(spec(command), Json::parse(args));
  return decoded ? "" : decoded.error();
}

// Only one bad key is reported even when several are wrong. In the first `resize_panel` row x and
// y are numbers, while w, h and direction all have the wrong type, yet the message names w alone.
TEST(CommandArgs, DecodingErrorsNameTheFirstBadKeyInTableOrder) {
  const struct {
    const char* command;
    const char* args;
    const char* error;  // "" when the arguments are accepted
  } cases[] = {
      {"start_recording", R"({"meetingId":"m","token":"t","userId":null,"captureSystem":true})", ""},
      {"start_recording", R"({"meetingId":"m","token":"t","captureSystem":false})", ""},  // userId absent
      {"start_recording", R"({"meetingId":"m","token":"t","userId":"u"})",
       "invalid args `captureSystem` for command `start_recording`: command start_recording missing required key "
       "captureSystem"},
      {"start_recording", R"({"meetingId":"m","token":"t","captureSystem":"yes"})",
       "invalid args `captureSystem` for command `start_recording`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"resume_meeting", R"({"userId":"u"})",
       "invalid args `meetingId` for command `resume_meeting`: command resume_meeting missing required key meetingId"},
      {"resume_meeting", R"({"meetingId":null})",
       "invalid args `meetingId` for command `resume_meeting`: invalid type: null, expected a string"},
      {"resume_meeting", R"({"meetingId":"m","userId":7})",
       "invalid args `userId` for command `resume_meeting`: invalid type: integer `7`, expected a string"},
      {"resume_meeting", R"({"MeetingId":"m"})",  // keys match exactly
       "invalid args `meetingId` for command `resume_meeting`: command resume_meeting missing required key meetingId"},
      {"tovarin_api", R"({"method":"GET","path":"/api/tasks"})", ""},  // token and body absent
      {"tovarin_api", R"({"method":"GET","path":"/x","token":"t","body":"{}","extra":[1]})", ""},  // extras ignored
      {"tovarin_api", R"({"method":"GET","path":"/x","token":false})",
       "invalid args `token` for command `tovarin_api`: invalid type: boolean `false`, expected a string"},
      {"resize_panel", R"({"x":1,"y":2.5,"w":"3","h":null,"direction":5})",
       "invalid args `w` for command `resize_panel`: invalid type: string \"3\", expected f64"},
      {"resize_panel", R"({"x":1,"y":2,"w":3,"h":4,"direction":"North"})", ""},
      {"set_collapsed", R"({"collapsed":1.5})",
       "invalid args `collapsed` for command `set_collapsed`: invalid type: floating point `1.5`, expected a "
       "boolean"},
      {"supabase_auth", R"({"method":"POST","url":"u","headers":[["a","b"]],"body":null})", ""},
      {"supabase_auth", R"({"method":"POST","url":"u","headers":{"a":"b"}})",
       "invalid args `headers` for command `supabase_auth`: invalid type: map, expected a sequence"},
      {"supabase_auth", R"({"method":"POST","url":"u","headers":[["a"],["a","b","c"]]})", ""},  // skipped, not refused
      {"supabase_auth", R"({"method":"POST","url":"u","headers":["a"]})",
       "invalid args `headers` for command `supabase_auth`: invalid type: string \"a\", expected a sequence"},
      {"supabase_auth", R"({"method":"POST","url":"u","headers":[["a",1]]})",
       "invalid args `headers` for command `supabase_auth`: invalid type: integer `1`, expected a string"},
      {"copy_text", "null",  // not an object: every required key is missing
       "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
      {"quit_now", "[1,2]", ""},  // no arguments to decode
  };
  // Each row is an EXPECT, so one mismatch doesn't hide the rows after it; the streamed command
  // and arguments tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.command, c.args), c.error) << c.command << " " << c.args;
}

TEST(CommandArgs, AccessorsReturnDecodedValues) {
  auto args = decode_command_args(
      spec("supabase_auth"), Json::parse(R"({"method":"POST","url":"u","headers":[["a","b"],["x"],["c","d"],["x","y","z"]]})"));
  // The accessors below go through `->`, which is only valid on a decoded value, so a refusal has
  // to stop the test here.
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->text("method"), "POST");
  EXPECT_EQ(args->text_or_null("body"), std::nullopt);
  // Only entries of exactly two strings come back, in their input order: of the four given, the
  // one with a single element and the one with three are dropped.
  EXPECT_EQ(args->text_pairs("headers"), (std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"c", "d"}}));

  auto resize = decode_command_args(spec("resize_panel"),
                                    Json::parse(R"({"x":-3,"y":2.5,"w":10,"h":4,"direction":"West"})"));
  ASSERT_TRUE(resize.has_value());
  // A JSON integer is accepted for a number argument and read as a double, so -3 compares equal to
  // -3.0.
  EXPECT_DOUBLE_EQ(resize->number("x"), -3.0);
  EXPECT_DOUBLE_EQ(resize->number("y"), 2.5);
}

}  // namespace
}  // namespace tovarin
