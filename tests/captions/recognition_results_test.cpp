/*
 * Feeds scripted results and errors of a speech recogniser to recognition_result_handler and
 * checks what reaches the page, the pause counters and the log. A Fixture owns one context with
 * its fake clock and event log, while a TaskContext made by the test carries the state of one
 * recognition from call to call. Checks take events out of the log, so the order of reads matters.
 * The tests start no thread and never advance the clock; they rely on the handler having done its
 * work when it returns.
 */
#include "captions/recognition_results.h"

#include <gtest/gtest.h>

#include "captions_fakes.h"
#include "util/log.h"

namespace tovarin {
namespace {

using fakes::EventLog;
using testing::FakeClock;

// The order of the members matters: the initialiser of `context` uses `log` and the address of
// `clock`, so both must be declared before it. The context keeps that address, so a Fixture has to
// stay where it was made.
struct Fixture {
  FakeClock clock;
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<CaptionsContext> context = [this] {
    auto c = std::make_shared<CaptionsContext>();
    c->app = log->sink();
    c->meeting_id = "m1";
    c->pause = std::make_shared<CaptionsPause>();
    c->clock = &clock;
    return c;
  }();

  // The handler gets either a result or an error, with null for the other. `r` lives only for this
  // call.
  void result(TaskContext& task, const std::string& text, bool final = false, bool segment_end = false) {
    const speech::Result r{text, final, segment_end};
    recognition_result_handler(task, *context, &r, nullptr);
  }
  void error(TaskContext& task, speech::Error e) {
    recognition_result_handler(task, *context, nullptr, &e);
  }
  // The texts of "transcript-live" events, "(final)" marking final ones.
  std::vector<std::string> shown() {
    // Taking removes the events from the log, so a second call returns only what was sent in
    // between.
    std::vector<std::string> out;
    for (auto& [name, payload] : log->take("transcript-live")) {
      out.push_back(payload["text"].get<std::string>() + (payload["final"].get<bool>() ? " (final)" : ""));
    }
    return out;
  }
};

// Words end at anything that is neither letter nor digit, and lower-casing reaches beyond ASCII:
// "ÉTÉ" becomes "été". Text without letters or digits gives an empty list, not an empty word.
TEST(CaptionWords, KeepLettersAndDigitsLowerCased) {
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"Hello, hello HELLO!", {"hello", "hello", "hello"}},
      {"  a - b  ", {"a", "b"}},  // a lone dash is no word
      {"Größe 42nd\tÉTÉ", {"größe", "42nd", "été"}},
      {"...", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(caption_words(c.text), c.words) << c.text;
}

// What counts is whether a new partial shares its start with the last one. "a b c d" followed by
// "a b" is a correction and replaces it; "a b c" followed by "z" is a fresh start, so the old
// words are kept and "a b c z" is shown.
TEST(RecognitionResults, RevisionsKeepDroppedWordsCommitted) {
  const struct {
    const char* name;
    std::vector<std::tuple<const char*, bool, bool>> results;  // text, final, segment end
    std::vector<std::string> shown;
  } cases[] = {
      {"growing partials",
       {{"one two", false, false}, {"one two three", false, false}, {"one two three four five", true, false}},
       {"one two", "one two three", "one two three four five (final)"}},
      {"fresh start commits the dropped partial",
       {{"a b c d e f g h i j", false, false}, {"x y", false, false}},
       {"a b c d e f g h i j", "a b c d e f g h i j x y"}},
      {"short fresh start", {{"a b c", false, false}, {"z", false, false}}, {"a b c", "a b c z"}},
      {"a shorter revision with a common start commits nothing",
       {{"a b c d", false, false}, {"a b", false, false}},
       {"a b c d", "a b"}},
      {"settled text is committed when the next partial starts elsewhere",
       {{"good morning", false, true}, {"how are", false, false}},
       {"good morning", "good morning how are"}},
      {"settled text is carried while partials extend it, then committed",
       {{"good morning", false, true}, {"good morning all", false, false}, {"see you", false, false}},
       {"good morning", "good morning all", "good morning see you"}},
      {"punctuation alone keeps the text", {{"hi there", false, false}, {"...", false, false}},
       {"hi there", "hi there"}},
  };
  for (const auto& c : cases) {
    // One task takes all the results of a case, because kept words must last from one result to
    // the next; a new fixture separates the cases.
    Fixture f;
    TaskContext task(1);
    for (const auto& [text, final, segment_end] : c.results) f.result(task, text, final, segment_end);
    EXPECT_EQ(f.shown(), c.shown) << c.name;
  }
}

// A final result ends its task: the later text is not shown, and the later error neither sends a
// second final nor adds to the error count.
TEST(RecognitionResults, NothingAfterTheFinalResult) {
  Fixture f;
  TaskContext task(3);
  f.result(task, "done", true);
  f.result(task, "late");
  f.error(task, speech::Error::decoder_failed);
  EXPECT_EQ(f.shown(), std::vector<std::string>{"done (final)"});
  EXPECT_EQ(f.context->pause->error_count.load(), 0u);
}

TEST(RecognitionResults, ErrorsAreClassified) {
  std::vector<std::string> logged;
  set_log_sink([&](std::string_view line) { logged.emplace_back(line); });
  const struct {
    speech::Error error;
    bool after_text;
    uint32_t error_count;
  } cases[] = {
      {speech::Error::no_speech, false, 0},       // silence is no fault
      {speech::Error::decoder_failed, true, 0},   // after text: counts for nothing
      {speech::Error::decoder_failed, false, 1},
  };
  for (const auto& c : cases) {
    Fixture f;
    TaskContext task(2);
    if (c.after_text) f.result(task, "some words");
    // Drops the partial sent for "some words", so that the size check below sees only what the
    // error itself causes.
    f.log->take();
    f.error(task, c.error);
    auto finals = f.shown();
    ASSERT_EQ(finals.size(), 1u) << speech::error_name(c.error);  // the last text always goes out as final
    EXPECT_EQ(finals[0], std::string(c.after_text ? "some words" : "") + " (final)");
    EXPECT_TRUE(f.log->take("live-captions").empty());
    EXPECT_FALSE(f.context->state_slot->value.has_value());
    EXPECT_FALSE(f.context->disabled.load());
    EXPECT_EQ(f.context->pause->error_count.load(), c.error_count) << speech::error_name(c.error);
  }
  set_log_sink(nullptr);
  // One line for three errors: silence and a failure after text are not logged, only the failure
  // that also counted.
  EXPECT_EQ(logged, std::vector<std::string>{"live captions: decoder failed"});
}

TEST(RecognitionResults, ThirdCountedErrorPausesAndTextResetsTheCount) {
  Fixture f;
  set_log_sink([](std::string_view) {});
  for (uint32_t i = 1; i <= 2; ++i) {
    // Each error needs a task of its own, since an error sends the final text and a task ignores
    // whatever follows that.
    TaskContext task(i);
    f.error(task, speech::Error::decoder_failed);
  }
  {
    TaskContext task(3);
    f.result(task, "words");  // recognised text clears the count
  }
  EXPECT_EQ(f.context->pause->error_count.load(), 0u);
  // The count goes 1, 2, back to 0 with the text, then 1, 2, 3. Without the reset the error of
  // task 4 would already be the third.
  for (uint32_t i = 4; i <= 6; ++i) {
    TaskContext task(i);
    f.error(task, speech::Error::decoder_failed);
  }
  set_log_sink(nullptr);
  const auto states = f.log->take("live-captions");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].payload["state"], "paused");
  // The equality can be exact because the fake clock has not moved since the pause was set.
  EXPECT_EQ(*f.context->pause->paused_until, f.clock.now() + std::chrono::seconds(30));
  EXPECT_EQ(f.context->pause->pause_count.load(), 1u);
}

// Even a final result is dropped once the context is closed, and the whole log is checked, not
// just the transcript events.
TEST(RecognitionResults, ClosedRecordingsSendNothing) {
  Fixture f;
  TaskContext task(1);
  f.context->closed = true;
  f.result(task, "late words", true);
  EXPECT_TRUE(f.log->take().empty());
}

}  // namespace
}  // namespace tovarin
