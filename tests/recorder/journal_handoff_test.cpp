/*
 * Follows generated audio from a feed through one processing step and checks the three places a
 * segment ends up: the journal's lines, the WAV files in the pending folder and the jobs on the
 * upload queue. The session ties the feed, journal and worker together, and all times count from
 * one shared origin. The same signal is then sent again with the pending folder removed, to show
 * that a failed file write loses neither the line nor the audio.
 */
#include "recorder/journal_handoff.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "audio/signals.h"
#include "recorder/processing_loop.h"
#include "util/log.h"

namespace tovarin {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so it needs a string of its own that it may
    // change.
    std::string pattern = (fs::temp_directory_path() / "tovarin-recorder-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fake feed through the real processing step into a journal on disk.
TEST(JournalHandoff, SegmentsReachTheJournalThePendingFolderAndTheQueue) {
  TempDir dir;
  const std::string id = "0b7c6a4e-1f2d-4c3b-9a8e-7d6c5b4a3f21";
  auto entry = open_meeting_entry(dir.path(), id);
  ASSERT_TRUE(entry) << entry.error();
  Meta meta;
  meta.meeting_id = id;
  ASSERT_TRUE(create_meeting_journal(*entry, meta));
  auto journal = std::make_shared<MeetingJournal>(*entry);

  // The uploader is not started: jobs stay on the queue for the test to see.
  auto worker = new_upload_worker(UploaderEnv{}, id, "user-1", journal, {});
  // Copies the jobs under the worker's lock, so each call gives a snapshot that later steps don't
  // change.
  auto queued = [&] {
    std::lock_guard lock(worker->mutex);
    return std::vector<UploadJob>(worker->state.jobs.begin(), worker->state.jobs.end());
  };

  const auto origin = std::chrono::steady_clock::now();
  RecordingSession::Init init;
  init.meeting_id = id;
  init.journal = journal;
  init.worker = worker;
  init.clock_origin = origin;
  auto session = std::make_shared<RecordingSession>(std::move(init));
  auto feed = AudioFeed::create(origin, 16000, 20);
  // Places the first sample 250 ms after the origin, an offset that shows up in the segment times
  // below.
  feed->stamp_callback_at(origin + std::chrono::milliseconds(250));
  session->set_feed(AudioSource::microphone, feed);
  DspState state(AudioSource::microphone, nullptr, origin);
  dsp_check_feed(state, *session, origin);

  std::vector<float> signal;
  test::append_level(signal, -60, 48000);
  test::append_level(signal, -20, 4800);  // 300 ms: just enough speech to upload
  test::append_level(signal, -60, 48000);
  test::append_level(signal, -20, 16000);
  test::append_level(signal, -60, 48000);
  feed->write_channel(signal.data(), signal.size(), 1, 0);
  dsp_feed_step(state, *session, origin);

  const auto lines = read_lines(entry->folder / "segments.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  // Speech begins at 250 + 3000 = 3250 ms and lasts 300 ms. The segment takes in 300 ms of quiet
  // on either side, so it runs from 2950 to 3850, while speech_ms counts just the 300.
  EXPECT_EQ(lines[0], R"({"seq":1,"source":"mic","start_ms":2950,"end_ms":3850,"speech_ms":300,"status":"queued"})");
  EXPECT_EQ(lines[1].find(R"({"seq":2,"source":"mic",)"), 0u) << lines[1];
  EXPECT_TRUE(fs::exists(entry->folder / "pending" / "1-mic.wav"));
  EXPECT_TRUE(fs::exists(entry->folder / "pending" / "2-mic.wav"));
  // 44 bytes of WAV header, then 900 ms at 16 samples per millisecond and 2 bytes a sample: 44 +
  // 28800 = 28844.
  EXPECT_EQ(fs::file_size(entry->folder / "pending" / "1-mic.wav"), 44u + 2 * (300 + 300 + 300) * 16);
  ASSERT_EQ(queued().size(), 2u);
  EXPECT_FALSE(queued()[0].audio);  // the uploader reads the pending file
  EXPECT_EQ(queued()[0].seq, 1u);
  EXPECT_EQ(queued()[0].speech_ms, 300u);
  EXPECT_EQ(queued()[0].source, SegmentSource::Mic);
  EXPECT_EQ(journal->records().size(), 2u);

  // With the pending folder gone the audio stays in the job.
  fs::remove_all(entry->folder / "pending");
  std::vector<std::string> logged;
  set_log_sink([&](std::string_view l) { logged.emplace_back(l); });
  // The same signal again gives two more segments, numbered on from the first pair as 3 and 4.
  feed->write_channel(signal.data(), signal.size(), 1, 0);
  dsp_feed_step(state, *session, origin);
  // The sink refers to the local `logged`, so it is taken out before that vector goes away.
  set_log_sink(nullptr);
  // One message for each segment whose file could not be written.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].rfind("could not write pending audio 3: journal: ", 0), 0u) << logged[0];
  ASSERT_EQ(queued().size(), 4u);
  ASSERT_TRUE(queued()[2].audio);
  EXPECT_EQ(queued()[2].audio->substr(0, 4), "RIFF");
  // The journal file lies outside the removed folder, so both new segments still get their lines.
  EXPECT_EQ(read_lines(entry->folder / "segments.jsonl").size(), 4u);
}

}  // namespace
}  // namespace tovarin
