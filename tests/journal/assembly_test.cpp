/*
 * Checks how segment records, pending files and in-memory jobs turn into transcript text, counts
 * and a stop summary. Tables of small records go through assemble_transcript, and its text, its
 * others flag and its counts are compared with results worked out by hand. The word splitting has
 * its own test, and random mixes check that the counts hold together for inputs no table lists.
 * The last test takes records through build_stop_result as far as the JSON text.
 */
#include "journal/assembly.h"

#include <gtest/gtest.h>

#include <random>

namespace tovarin {
namespace {

using S = SegmentStatus;
using Src = SegmentSource;

// Fields without a parameter, such as filtered, keep their defaults and have to be set on the
// result. Nothing checks that start comes before end.
SegmentRecord rec(uint32_t seq, Src source, S status, uint64_t start, uint64_t end, std::string text = {}) {
  SegmentRecord r;
  r.seq = seq;
  r.source = source;
  r.start_ms = start;
  r.end_ms = end;
  r.status = status;
  r.text = std::move(text);
  return r;
}

// The seq is the key, so a second record with the same seq would replace the first, and the order
// of the list carries no meaning.
SegmentRecords records_of(std::initializer_list<SegmentRecord> list) {
  SegmentRecords out;
  for (const auto& r : list) out[r.seq] = r;
  return out;
}

// Passes no pending files and no jobs, so labels can come only from the records or from the flag.
std::string transcript(const SegmentRecords& records, bool labels = false) {
  return assemble_transcript(records, {}, {}, labels).transcript;
}

// Surrounding blanks are trimmed from a line, and once labels are on, a Mic record is labelled
// "You" just like a You record. With equal starts the source decides first and the seq second:
// "mine" (1) and "also mine" (2) come before "theirs" (0).
TEST(Assembly, LabelsAndOrdersLines) {
  const struct {
    const char* name;
    SegmentRecords records;
    bool labels;
    const char* transcript;
  } cases[] = {
      {"others heard turns labels on",
       records_of({rec(0, Src::You, S::Ok, 0, 1000, " hello there "), rec(1, Src::Others, S::Ok, 500, 1500, "hi")}),
       false, "You: hello there\nOthers: hi"},
      {"microphone only: plain lines",
       records_of({rec(0, Src::Mic, S::Ok, 0, 900, "first"), rec(1, Src::Mic, S::Ok, 1000, 1900, "second")}), false,
       "first\nsecond"},
      {"labels wanted without others",
       records_of({rec(0, Src::Mic, S::Ok, 0, 900, "first")}), true, "You: first"},
      {"a silent others record does not turn labels on",
       records_of({rec(0, Src::Mic, S::Ok, 0, 900, "first"), rec(1, Src::Others, S::Silent, 0, 900)}), false,
       "first"},
      {"equal starts: microphone first, whatever the seqs",
       records_of({rec(0, Src::Others, S::Ok, 100, 900, "theirs"), rec(1, Src::You, S::Ok, 100, 900, "mine"),
                   rec(2, Src::You, S::Ok, 100, 900, "also mine")}),
       false, "You: mine\nYou: also mine\nOthers: theirs"},
      {"by start, not by seq",
       records_of({rec(0, Src::Mic, S::Ok, 5000, 5900, "later"), rec(1, Src::Mic, S::Ok, 100, 900, "sooner")}), false,
       "sooner\nlater"},
      {"filtered, blank, failed and queued make no line",
       records_of({[] {
                     auto r = rec(0, Src::Mic, S::Ok, 0, 1, "x");
                     // The Ok status and the text "x" would otherwise print as a line, so the flag
                     // alone has to keep this record out.
                     r.filtered = true;
                     return r;
                   }(),
                   rec(1, Src::Mic, S::Ok, 0, 1, " \t\u3000"), rec(2, Src::Mic, S::Failed, 0, 1, "y"),
                   rec(3, Src::Mic, S::Queued, 0, 1, "z")}),
       false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(transcript(c.records, c.labels), c.transcript) << c.name;

  // A pending others file for a seq without a record counts as heard.
  const auto a = assemble_transcript(records_of({rec(0, Src::Mic, S::Ok, 0, 900, "first")}), {{1, Src::Others}}, {},
                                     false);
  // The labels argument is false and no others line is printed, so the label below can come only
  // from this flag.
  EXPECT_TRUE(a.has_others);
  EXPECT_EQ(a.transcript, "You: first");
}

// Two conditions must both hold. In time, gaps of 1200 and 1500 ms between the two records still
// match and 1600 ms does not. In words, half of the combined set must be shared: "good morning"
// against four words gives 2/4 and is dropped, against five it gives 2/5 and stays. Two words are
// too few for the containment rule to rescue the second case.
TEST(Assembly, DropsMicrophoneEchoesOfTheOthers) {
  const struct {
    const char* name;
    SegmentRecord mic;
    SegmentRecord others;
    bool dropped;
  } cases[] = {
      {"contained, others start 1200 ms after the end", rec(0, Src::You, S::Ok, 0, 1000, "Yes, that is right."),
       rec(1, Src::Others, S::Ok, 2200, 3000, "yes that is right indeed"), true},
      {"same words 1600 ms after: outside the window", rec(0, Src::You, S::Ok, 0, 1000, "Yes, that is right."),
       rec(1, Src::Others, S::Ok, 2600, 3000, "yes that is right indeed"), false},
      {"others ending 1500 ms before the start still overlaps", rec(0, Src::You, S::Ok, 5000, 6000, "yes that is right"),
       rec(1, Src::Others, S::Ok, 1000, 3500, "yes that is right"), true},
      {"two words, others of four: 2/4 reaches one half", rec(0, Src::Mic, S::Ok, 0, 1000, "good morning"),
       rec(1, Src::Others, S::Ok, 0, 1000, "good morning dear friends"), true},
      {"two words, others of five: 2/5, containment not used", rec(0, Src::Mic, S::Ok, 0, 1000, "good morning"),
       rec(1, Src::Others, S::Ok, 0, 1000, "good morning my dear friends"), false},
      {"apostrophes stripped at the ends", rec(0, Src::You, S::Ok, 0, 1000, "'don't' stop 'now"),
       rec(1, Src::Others, S::Ok, 0, 1000, "don't stop now"), true},
      {"Unicode lower-casing", rec(0, Src::You, S::Ok, 0, 1000, "\u00c9COUTE \u00c7A MAINTENANT"),
       rec(1, Src::Others, S::Ok, 0, 1000, "\u00e9coute \u00e7a maintenant"), true},
      {"different words", rec(0, Src::You, S::Ok, 0, 1000, "see you tomorrow"),
       rec(1, Src::Others, S::Ok, 0, 1000, "the budget is approved"), false},
      {"punctuation only has no words", rec(0, Src::You, S::Ok, 0, 1000, "?!"),
       rec(1, Src::Others, S::Ok, 0, 1000, "?!"), false},
  };
  for (const auto& c : cases) {
    const std::string got = transcript(records_of({c.mic, c.others}));
    // The others record has text and so turns labels on, which makes "You: " a dependable mark of
    // a kept microphone line, for Mic records too.
    const bool kept = got.find("You: ") != std::string::npos;
    EXPECT_EQ(!kept, c.dropped) << c.name << ": " << got;
    // Only the microphone side may be dropped. Losing both lines would lose the speech itself, and
    // even "?!" without a single word still prints.
    EXPECT_NE(got.find("Others: "), std::string::npos) << c.name;
  }
}

// Words are lower-cased before they enter the set, so "It's" and "it's" become one entry.
TEST(Assembly, WordSets) {
  EXPECT_EQ(word_set("It's, it's!"), std::set<std::string>{"it's"});
  // An apostrophe inside a word belongs to it, while those at the ends are stripped. A run of
  // nothing but apostrophes leaves no word.
  EXPECT_EQ(word_set("don't 'don't' ''"), std::set<std::string>{"don't"});
  // The hyphen splits, digits stay with their letters, and the Roman numeral sign is lower-cased
  // like a letter. The fraction sign has no lower case but still counts as a word.
  EXPECT_EQ(word_set("R2-D2 \u2167 \u00bd"), (std::set<std::string>{"r2", "d2", "\u2177", "\u00bd"}));
  EXPECT_TRUE(word_set(" - ... ").empty());
  // Each call moves this view past the word it answers, so the order of the three calls matters.
  // The lone '' is skipped instead of coming back as an empty word.
  std::string_view rest = "  'a'  '' b";
  EXPECT_EQ(next_clean_word(rest), "a");
  EXPECT_EQ(next_clean_word(rest), "b");
  EXPECT_EQ(next_clean_word(rest), std::nullopt);
}

// A seq may appear as a record, a file and a job at once, yet it lands in one count. In the mixed
// case seqs 0 to 3 and 5 have records, 6 has a file and 7 a job, which makes 7. Seq 5 is Ok and
// has a file too: the record wins, so it is transcribed and not pending.
TEST(Assembly, CountsEverySeqOnce) {
  const struct {
    const char* name;
    SegmentRecords records;
    PendingFiles pending;
    std::vector<uint32_t> jobs;
    uint32_t total, transcribed, silent, pending_count, failed;
  } cases[] = {
      {"queued without audio has failed", records_of({rec(2, Src::Mic, S::Queued, 0, 1)}), {}, {}, 1, 0, 0, 0, 1},
      {"queued with a file of any source", records_of({rec(2, Src::You, S::Queued, 0, 1)}), {{2, Src::Mic}}, {}, 1, 0,
       0, 1, 0},
      {"queued with audio in memory", records_of({rec(2, Src::You, S::Queued, 0, 1)}), {}, {2}, 1, 0, 0, 1, 0},
      {"file and job without a record", {}, {{4, Src::Mic}}, {4}, 1, 0, 0, 1, 0},
      {"mixed",
       records_of({rec(0, Src::Mic, S::Ok, 0, 1), rec(1, Src::Others, S::Silent, 0, 1), rec(2, Src::Mic, S::Silent, 0, 1),
                   rec(3, Src::Mic, S::Failed, 0, 1), rec(5, Src::Mic, S::Ok, 0, 1, "x")}),
       {{5, Src::Mic}, {6, Src::Others}},
       {7},
       7, 2, 2, 2, 1},
  };
  for (const auto& c : cases) {
    const auto a = assemble_transcript(c.records, c.pending, c.jobs, false);
    EXPECT_EQ(a.total, c.total) << c.name;
    EXPECT_EQ(a.transcribed, c.transcribed) << c.name;
    EXPECT_EQ(a.silent, c.silent) << c.name;
    EXPECT_EQ(a.pending, c.pending_count) << c.name;
    EXPECT_EQ(a.failed, c.failed) << c.name;
  }

  // Random mixes: the counts always add up and never count a seq twice.
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    SegmentRecords records;
    PendingFiles pending;
    std::vector<uint32_t> jobs;
    std::set<uint32_t> seqs;
    // Twelve draws from ten seqs repeat at least one seq in every round, within one list or across
    // them.
    for (int i = 0; i < 12; ++i) {
      const uint32_t seq = rng() % 10;
      const auto source = static_cast<Src>(rng() % 3);
      switch (rng() % 3) {
        // Start and end are drawn separately, so a record may end before it starts, and the sums
        // must hold for that too. A later draw of the same seq replaces the record.
        case 0: records[seq] = rec(seq, source, static_cast<S>(rng() % 4), rng() % 5000, rng() % 9000, "w"); break;
        case 1: pending.emplace_back(seq, source); break;
        default: jobs.push_back(seq); break;
      }
      // The set keeps one entry per seq wherever it was used, which is the total expected below.
      seqs.insert(seq);
    }
    std::sort(pending.begin(), pending.end());
    const auto a = assemble_transcript(records, pending, jobs, rng() % 2 == 0);
    EXPECT_EQ(a.total, seqs.size());
    EXPECT_EQ(a.total, a.transcribed + a.silent + a.pending + a.failed);
  }
}

TEST(StopResult, BuildsTheSummary) {
  Meta meta;
  meta.meeting_id = "m";
  meta.started_at = "1970-01-01T00:01:40Z";
  meta.started_at_ms = 100'000;

  // No end and no records: end = start.
  auto empty = build_stop_result(meta, {}, {}, {}, std::string("old error"), false);
  EXPECT_EQ(empty.ended_at, "1970-01-01T00:01:40Z");
  EXPECT_EQ(empty.duration_sec, 0u);
  EXPECT_EQ(empty.last_error, std::nullopt);  // nothing pending or failed: dropped

  // No end: start + the largest end of any record.
  const auto records = records_of({rec(0, Src::Mic, S::Ok, 0, 61'999, "a"), rec(1, Src::Others, S::Failed, 0, 500)});
  auto failed = build_stop_result(meta, records, {}, {}, std::string("HTTP 500"), false);
  // 100'000 + 61'999 = 161'999 ms, cut to 161 whole seconds, is 00:02:41. The duration of 61.999 s
  // is cut to 61 in the same way.
  EXPECT_EQ(failed.ended_at, "1970-01-01T00:02:41Z");
  EXPECT_EQ(failed.duration_sec, 61u);
  EXPECT_TRUE(failed.had_system_audio);  // a non-silent others record
  EXPECT_EQ(failed.last_error, "HTTP 500");
  // The failed others record prints no line but still counts as heard, so the one remaining line
  // carries its label. Comparing the whole text also fixes the order of the keys.
  EXPECT_EQ(to_compact_text(serialize_stop_result(failed)),
            R"({"meeting_id":"m","started_at":"1970-01-01T00:01:40Z","ended_at":"1970-01-01T00:02:41Z",)"
            R"("duration_sec":61,"transcript":"You: a","had_system_audio":true,"segments_total":2,)"
            R"("segments_transcribed":1,"segments_silent":0,"segments_pending":0,"segments_failed":1,)"
            R"("last_error":"HTTP 500"})");

  // An end before the start gives 0 seconds.
  meta.ended_at_ms = 50'000;
  // The end lies 50'000 ms before the start, and an unsigned subtraction would wrap to an enormous
  // duration. The end itself is still reported as given.
  auto backwards = build_stop_result(meta, {}, {}, {}, std::nullopt, false);
  EXPECT_EQ(backwards.duration_sec, 0u);
  EXPECT_EQ(backwards.ended_at, "1970-01-01T00:00:50Z");
  EXPECT_EQ(serialize_stop_result(backwards)["last_error"], nullptr);
}

}  // namespace
}  // namespace tovarin
