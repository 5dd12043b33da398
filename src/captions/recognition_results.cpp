/*
 * Folds the recogniser's successive texts for one utterance into a single shown text and sends it
 * on as an event. Each result goes through take_result_text, which compares it word by word with
 * the last partial and decides whether earlier words were revised or must be kept in front as
 * committed text. The strings change only under the task's mutex, while the atomic `finished` flag
 * lets a single caller send the final text.
 */
#include "captions/recognition_results.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "util/log.h"

namespace tovarin {

namespace {

struct CodePoint {
  UChar32 value;
  size_t begin, end;
};

// U8_NEXT moves `at` past at least one byte on each turn and yields a negative value for
// ill-formed UTF-8, so bad bytes keep their byte range but count as neither space nor letter.
std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> points;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t at = 0;
  while (at < length) {
    const int32_t begin = at;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    points.push_back({c, static_cast<size_t>(begin), static_cast<size_t>(at)});
  }
  return points;
}

bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

bool is_letter_or_digit(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string trim(std::string_view text) {
  const auto points = code_points(text);
  size_t first = 0, last = points.size();
  while (first < last && is_space(points[first].value)) ++first;
  while (last > first && is_space(points[last - 1].value)) --last;
  if (first == last) return {};
  return std::string(text.substr(points[first].begin, points[last - 1].end - points[first].begin));
}

// The root locale keeps the comparison independent of the user's language; Turkish rules, for one,
// would lower "I" to a dotless i.
std::string lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

void append_committed_text(TaskContext& task, const std::string& text) {
  if (text.empty()) return;
  if (!task.committed.empty()) task.committed.push_back(' ');
  task.committed += text;
}

bool begins_with(const std::vector<std::string>& words, const std::vector<std::string>& prefix) {
  if (prefix.size() > words.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (words[i] != prefix[i]) return false;
  }
  return true;
}

// Applies one result's text to the utterance; call with the mutex held.
void take_result_text(TaskContext& task, const std::string& text) {
  const std::string fresh = trim(text);
  const auto new_words = caption_words(fresh);
  const size_t n = new_words.size();
  if (n == 0) return;  // punctuation alone never replaces words

  const auto old_words = caption_words(trim(task.partial));
  const size_t p = old_words.size();
  size_t common = 0;
  while (common < std::min(n, p) && new_words[common] == old_words[common]) ++common;

  // Fewer than half the old words, with at most one shared at the front, means a new start: five
  // words followed by an unrelated two give 2 * 2 < 5, so the five are committed. The carried text
  // is dropped because the partial already begins with its words.
  if (p > 0 && !task.settled && common < 2 && 2 * n < p) {
    // The recogniser started afresh and dropped what it had shown.
    append_committed_text(task, trim(task.partial));
    task.carried.reset();
  } else if (p > 0 && task.settled && common < p) {
    // After a segment end, a text that does not repeat all the settled words is a new segment:
    // "good morning" then "how are you" commits the former.
    append_committed_text(task, trim(*task.settled));
    task.settled.reset();
    task.carried.reset();
  } else {
    std::optional<std::string> carried = std::exchange(task.carried, std::nullopt);
    if (!carried) {
      // Settled "good morning" followed by "good morning everyone" commits nothing yet, since the
      // partial still holds those words; they move to `carried` and are committed once a later
      // text no longer starts with them.
      if (task.settled && n > p) task.carried = std::exchange(task.settled, std::nullopt);
    } else if (begins_with(new_words, caption_words(*carried))) {
      task.carried = std::move(carried);
    } else {
      append_committed_text(task, trim(*carried));
    }
  }
  task.partial = fresh;
}

}  // namespace

// Punctuation inside a word vanishes without splitting it, so "Don't stop - now" gives dont, stop,
// now.
std::vector<std::string> caption_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) words.push_back(lower(word));
    word.clear();
  };
  for (const CodePoint& point : code_points(text)) {
    if (is_space(point.value)) {
      flush();
    } else if (is_letter_or_digit(point.value)) {
      word.append(text.substr(point.begin, point.end - point.begin));
    }
  }
  flush();
  return words;
}

std::string utterance_text(const TaskContext& task) {
  if (task.committed.empty()) return task.partial;
  if (task.partial.empty()) return task.committed;
  return task.committed + " " + task.partial;
}

void emit_transcript_live(CaptionsContext& context, uint32_t utterance, const std::string& text, bool final) {
  if (context.closed.load()) return;
  Record payload;
  payload["meeting_id"] = context.meeting_id;
  payload["utterance"] = utterance;
  payload["text"] = text;
  payload["final"] = final;
  context.app("transcript-live", payload);
}

void recognition_result_handler(TaskContext& task, CaptionsContext& context, const speech::Result* result,
                                const speech::Error* error) {
  if (task.finished.load()) return;

  if (result != nullptr) {
    std::string shown;
    {
      std::lock_guard lock(task.mutex);
      take_result_text(task, result->text);
      // A segment end settles the partial even when this result brought no words. At most one of
      // `settled` and `carried` is set, so the carried text goes; the partial starts with its
      // words anyway.
      if (result->segment_end) {
        std::string settled = trim(task.partial);
        if (!settled.empty()) {
          task.settled = std::move(settled);
          task.carried.reset();
        }
      }
      shown = utterance_text(task);
    }
    if (!trim(shown).empty()) {
      context.pause->error_count = 0;
      context.pause->pause_count = 0;
    }
    // Only one of the handler and the captions thread may send the final text.
    if (result->is_final && task.finished.exchange(true)) return;
    emit_transcript_live(context, task.utterance, shown, result->is_final);
    return;
  }

  // Reached with an error or with neither argument: the text so far goes out as final, even if it
  // is empty.
  if (task.finished.exchange(true)) return;
  std::string shown;
  {
    std::lock_guard lock(task.mutex);
    shown = utterance_text(task);
  }
  emit_transcript_live(context, task.utterance, shown, true);
  if (error == nullptr) return;

  // Silence is no fault; a failure after some words counts for nothing.
  if (*error != speech::Error::no_speech && trim(shown).empty()) {
    log_line(std::string("live captions: ") + speech::error_name(*error));
    pause_live_captions(context);
  }
}

}  // namespace tovarin
