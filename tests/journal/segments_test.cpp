/*
 * Checks how a meeting's segment records and pending audio files are written, merged, parsed and
 * listed. Tests that touch the disk each build a Journal, which sets up a meeting folder in a
 * temporary directory. Records then go in through a MeetingJournal or as raw bytes, and are read
 * back from segments.jsonl, so the in-memory map, the line format and the parser are held to one
 * another. The audio tests take the file names alone first, then writing, replacing and listing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "journal/fixtures.h"
#include "journal/journal.h"

namespace tovarin {
namespace {

using testing::kJournalMeetingId;
using testing::LogCapture;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;


// The times follow from seq, so records with different seq values differ in more than the number:
// seq 3 runs from 3000 to 3800 ms.
SegmentRecord rec(uint32_t seq, SegmentStatus status, std::string text = {}) {
  SegmentRecord r;
  r.seq = seq;
  r.source = SegmentSource::You;
  // The product is 32 bits wide, so seq has to stay small here. A test that needs a huge seq sets
  // it afterwards, as WritesExactLines does.
  r.start_ms = 1000 * seq;
  r.end_ms = 1000 * seq + 800;
  r.speech_ms = 640;
  r.status = status;
  r.text = std::move(text);
  return r;
}

// The order of the members matters: dir is built before entry, whose initializer needs the path,
// and is destroyed after it.
struct Journal {
  TempDir dir;
  MeetingEntry entry;
  Journal() : entry(*open_meeting_entry(dir.path(), kJournalMeetingId)) {
    Meta meta;
    meta.meeting_id = kJournalMeetingId;
    meta.started_at = "2024-01-01T00:00:00Z";
    // An ASSERT cannot be used in a constructor, so a failed creation is reported here and the
    // test runs on.
    EXPECT_TRUE(create_meeting_journal(entry, meta));
  }
  std::filesystem::path segments() const { return entry.folder / "segments.jsonl"; }
};

// The statuses of a case are appended in turn for the same seq, and one must remain. The later
// record wins, with two exceptions: Queued does not replace a final status, and Failed does not
// replace Ok. So Silent then Failed ends as Failed, while Ok then Failed stays Ok.
TEST(SegmentRecords, NeitherQueuedUndoesAFinalRecordNorFailedAnOkOne) {
  using S = SegmentStatus;
  const struct {
    std::vector<S> appended;
    S kept;
  } cases[] = {
      {{S::Queued, S::Ok, S::Queued}, S::Ok},
      {{S::Queued, S::Failed, S::Ok}, S::Ok},
      {{S::Ok, S::Failed}, S::Ok},
      {{S::Failed, S::Ok}, S::Ok},
      {{S::Silent, S::Failed}, S::Failed},
      {{S::Silent, S::Queued}, S::Silent},
      {{S::Queued, S::Queued}, S::Queued},
  };
  for (const auto& c : cases) {
    Journal j;
    MeetingJournal journal(j.entry);
    // Ok records carry a text, so the comparison of whole records below also notices a merge that
    // keeps the status but loses the text.
    for (const S status : c.appended) append_segment_record(journal, rec(3, status, status == S::Ok ? "hi" : ""));
    const auto from_file = read_segment_records(j.entry.folder).value();
    ASSERT_EQ(from_file.size(), 1u);
    EXPECT_EQ(from_file.at(3).status, c.kept);
    EXPECT_EQ(journal.records(), from_file);  // the map and the file agree
  }
}

// Each case is checked in both directions. Keys left out of a line must therefore read back as the
// record's defaults, and the order of the keys is part of the format.
TEST(SegmentRecords, WritesExactLines) {
  SegmentRecord filtered = rec(2, SegmentStatus::Ok);
  filtered.filtered = true;
  // The quote and the line break in the error must come out escaped; a raw line break would split
  // the record over two lines.
  SegmentRecord failed = failed_segment_record(4, SegmentSource::Others, 10, 20, 5, "Rejected: \"bad\"\n");
  SegmentRecord big = rec(7, SegmentStatus::Ok, "caf\u00e9 \u2014 ok");
  // These are the largest 32-bit and 64-bit values. A parser that went through a double would
  // round end_ms and fail the comparison. start_ms stays 7000, since rec(7) worked it out before
  // seq was changed.
  big.seq = 4294967295u;
  big.end_ms = 18446744073709551615ull;
  const struct {
    SegmentRecord record;
    const char* line;
  } cases[] = {
      {rec(1, SegmentStatus::Queued),
       R"({"seq":1,"source":"you","start_ms":1000,"end_ms":1800,"speech_ms":640,"status":"queued"})"},
      {rec(1, SegmentStatus::Ok),  // empty text: no text key, no filtered key
       R"({"seq":1,"source":"you","start_ms":1000,"end_ms":1800,"speech_ms":640,"status":"ok"})"},
      {rec(1, SegmentStatus::Ok, "  "),  // the test is on length, not trimmed text
       R"({"seq":1,"source":"you","start_ms":1000,"end_ms":1800,"speech_ms":640,"status":"ok","text":"  "})"},
      {filtered,
       R"({"seq":2,"source":"you","start_ms":2000,"end_ms":2800,"speech_ms":640,"status":"ok","filtered":true})"},
      {failed,
       R"({"seq":4,"source":"others","start_ms":10,"end_ms":20,"speech_ms":5,"status":"failed","error":"Rejected: \"bad\"\n"})"},
      {big,
       "{\"seq\":4294967295,\"source\":\"you\",\"start_ms\":7000,\"end_ms\":18446744073709551615,\"speech_ms\":640,"
       "\"status\":\"ok\",\"text\":\"caf\u00e9 \u2014 ok\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(segment_record_line(c.record), std::string(c.line) + "\n");
    EXPECT_EQ(parse_segment_record(c.line), c.record) << c.line;
  }
}

// The two accepted lines show what is optional: speech_ms may be missing, error may be null and an
// unknown key is ignored. The bad lines mostly spoil one thing each. For instance seq must be a
// whole number that fits 32 bits, so 4294967296, -1 and 1.0 are all refused, and so is a repeated
// key.
TEST(SegmentRecords, SkipsLinesThatAreNotRecords) {
  const std::string good = R"({"seq":1,"source":"mic","start_ms":0,"end_ms":5,"status":"silent"})";
  EXPECT_TRUE(parse_segment_record(good));
  EXPECT_TRUE(parse_segment_record(R"({"seq":1,"source":"mic","start_ms":0,"end_ms":5,"status":"ok","error":null,"x":1})"));
  const char* bad[] = {
      R"({"seq":1,"source":"me","start_ms":0,"end_ms":5,"status":"ok"})",
      R"({"seq":1,"source":"mic","start_ms":0,"end_ms":5,"status":"done"})",
      R"({"seq":4294967296,"source":"mic","start_ms":0,"end_ms":5,"status":"ok"})",
      R"({"seq":-1,"source":"mic","start_ms":0,"end_ms":5,"status":"ok"})",
      R"({"seq":1.0,"source":"mic","start_ms":0,"end_ms":5,"status":"ok"})",
      R"({"seq":1,"source":"mic","start_ms":0,"status":"ok"})",
      R"({"seq":1,"seq":2,"source":"mic","start_ms":0,"end_ms":5,"status":"ok"})",
      R"({"seq":1,"source":"mic","start_ms":0,"end_ms":5,"status":"ok"}{})",
      R"({"seq":1,"source":"mic","start_ms":0,"end_ms":5,"status":"ok","speech_ms":4294967296})",
      R"({"seq":1,"source":"mic","start_ms":0,"end_ms":5,"status":"ok","text":null})",
      R"({"seq":1,"source":"mic","start_ms":0,"end_ms":5,"status":"ok","filtered":null})",
      R"({"seq":1,"source":"mic","start_ms":0,"end_ms":5,"status":"ok","text":"cut)",
      "{\"seq\":1,\"source\":\"mic\",\"start_ms\":0,\"end_ms\":5,\"status\":\"ok\",\"text\":\"\xc3\"}",
      "[]",
      "",
  };
  for (const char* line : bad) EXPECT_FALSE(parse_segment_record(line)) << line;
  // This is well-formed JSON under an unknown key, which is otherwise ignored, so the 300 nested
  // arrays alone cause the refusal.
  const std::string deep = R"({"seq":1,"source":"mic","start_ms":0,"end_ms":5,"status":"ok","x":)" +
                           std::string(300, '[') + std::string(300, ']') + "}";
  EXPECT_FALSE(parse_segment_record(deep));
  // A lone surrogate escape, as a JavaScript writer leaves it, costs one character, not the line.
  const auto lone = parse_segment_record(R"({"seq":1,"source":"mic","start_ms":0,"end_ms":5,"status":"ok","text":"a\ud800"})");
  ASSERT_TRUE(lone);
  // The three bytes are U+FFFD, the replacement character, in UTF-8.
  EXPECT_EQ(lone->text, "a\xEF\xBF\xBD");
}

TEST(SegmentRecords, ReadsAroundTornAndForeignLines) {
  Journal j;
  const std::string one = R"({"seq":1,"source":"mic","start_ms":0,"end_ms":5,"status":"ok","text":"one"})";
  const std::string two = R"({"seq":2,"source":"mic","start_ms":5,"end_ms":9,"status":"queued"})";
  // CRLF line, an empty line, a line cut inside a multi-byte character, and a
  // torn last line from a crash.
  write_bytes(j.segments(), one + "\r\n\n{\"seq\":9,\"text\":\"\xe2\x82\n" + two + "\n{\"seq\":3,\"sou");
  auto read = read_segment_records(j.entry.folder).value();
  // Seq 1 and 2 survive; the cut lines for seq 9 and 3 leave no entry.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read.at(1).text, "one");

  // The next append starts on a fresh line and is read back; the torn line
  // stays skipped.
  MeetingJournal journal(j.entry);
  ASSERT_TRUE(append_segment_record(journal, rec(3, SegmentStatus::Queued)));
  // The torn bytes stay in the file and get a line end first. Without it the new record would be
  // glued to them and be lost as well.
  EXPECT_TRUE(read_bytes(j.segments()).ends_with("{\"seq\":3,\"sou\n" + segment_record_line(rec(3, SegmentStatus::Queued))));
  read = read_segment_records(j.entry.folder).value();
  EXPECT_EQ(read.size(), 3u);
  EXPECT_EQ(read.at(3), rec(3, SegmentStatus::Queued));

  EXPECT_TRUE(read_segment_records(j.dir.path() / "missing").value().empty());
}

TEST(SegmentRecords, AppendAfterTheFolderIsGoneLogsAndStillMerges) {
  Journal j;
  MeetingJournal journal(j.entry);
  ASSERT_TRUE(delete_meeting_journal(j.entry));
  // The capture starts after the deletion, so the exact comparison below covers the append alone.
  LogCapture log;
  EXPECT_FALSE(append_segment_record(journal, rec(5, SegmentStatus::Queued)));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"journal append failed for seq 5: journal: meeting folder is gone"});
  EXPECT_FALSE(std::filesystem::exists(j.entry.folder));
  // The record is merged in memory although the write failed, so the map is then ahead of the
  // disk.
  EXPECT_EQ(journal.records().at(5), rec(5, SegmentStatus::Queued));
}

// A name is digits, a dash, a known source and ".wav", in exact case. Leading zeros are accepted
// on reading, so 007 and 7 give the same seq, but the writer adds none. 4294967296 is one more
// than 32 bits can hold.
TEST(PendingAudio, RecognisesOnlyExactNames) {
  const struct {
    const char* name;
    std::optional<std::pair<uint32_t, SegmentSource>> parsed;
  } cases[] = {
      {"7-you.wav", std::pair{7u, SegmentSource::You}},
      {"007-mic.wav", std::pair{7u, SegmentSource::Mic}},
      {"12-others.wav", std::pair{12u, SegmentSource::Others}},
      {"4294967295-mic.wav", std::pair{4294967295u, SegmentSource::Mic}},
      {"4294967296-mic.wav", std::nullopt},
      {"7-you.wav.tmp", std::nullopt},
      {"x-mic.wav", std::nullopt},
      {"-mic.wav", std::nullopt},
      {"7-me.wav", std::nullopt},
      {"7_you.wav", std::nullopt},
      {"7-you.WAV", std::nullopt},
      {"7-you-mic.wav", std::nullopt},
      {".wav", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pending_file_name(c.name), c.parsed) << c.name;
  EXPECT_EQ(pending_file_name(12, SegmentSource::Others), "12-others.wav");
}

// The files are written out of order on purpose. The list must sort by seq as a number, since as
// text "10" would come before "2", and within one seq You comes before Others.
TEST(PendingAudio, WritesThroughTmpAndListsInOrder) {
  Journal j;
  ASSERT_TRUE(write_pending_audio(j.entry, 10, SegmentSource::You, "RIFF10"));
  ASSERT_TRUE(write_pending_audio(j.entry, 2, SegmentSource::Others, "RIFF2o"));
  ASSERT_TRUE(write_pending_audio(j.entry, 2, SegmentSource::You, "RIFF2y"));
  // No other file here has seq 3, so listing this leftover would show up as an extra entry.
  write_bytes(j.entry.folder / "pending" / "3-mic.wav.tmp", "half");  // a crash mid-write
  using P = std::pair<uint32_t, SegmentSource>;
  EXPECT_EQ(list_pending_segments(j.entry.folder),
            (std::vector<P>{{2, SegmentSource::You}, {2, SegmentSource::Others}, {10, SegmentSource::You}}));
  EXPECT_EQ(read_bytes(j.entry.folder / "pending" / "2-others.wav"), "RIFF2o");
  ASSERT_TRUE(write_pending_audio(j.entry, 2, SegmentSource::Others, "new"));  // replaces
  EXPECT_EQ(read_bytes(j.entry.folder / "pending" / "2-others.wav"), "new");
  EXPECT_FALSE(std::filesystem::exists(j.entry.folder / "pending" / "2-others.wav.tmp"));
  EXPECT_TRUE(list_pending_segments(j.dir.path() / "missing").empty());
}

}  // namespace
}  // namespace tovarin
