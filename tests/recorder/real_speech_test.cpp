// Real speech through the whole per-source path: synthetic voices made at
// test time (espeak-ng), laid out with pauses over a noise bed and converted
// to capture formats (sox), then fed through a feed, the processing step and
// the hand-off like a microphone would.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes.h"
#include "recorder/processing_loop.h"

namespace tovarin {
namespace {

namespace fs = std::filesystem;

// The shell's own lookup decides this, so the answer follows the PATH the test process runs with,
// and a status of 0 means found.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Gives back the raw status of the shell, where 0 is success. Callers compare it with 0 and
// nothing else, because other values are not plain exit codes.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Reads the length that soxi prints in seconds. A pipe that does not open, or output that is not a
// number, gives 0 instead of an error.
double duration_s(const fs::path& wav) {
  std::string command = "soxi -D '" + wav.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  double seconds = 0;
  if (pipe) {
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
    ::pclose(pipe);
  }
  return seconds;
}

// Reinterprets headerless samples in the machine's own byte order. A missing file gives an empty
// vector, and trailing bytes that do not fill a float are dropped.
std::vector<float> read_f32(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

class RealSpeech : public ::testing::Test {
 protected:
  // Runs once for the suite. Returning early leaves ready_ false and dir_ null, which makes the
  // tests skip and the teardown do nothing.
  static void SetUpTestSuite() {
    if (!have("espeak-ng") || !have("sox") || !have("soxi")) return;
    std::string pattern = (fs::temp_directory_path() / "tovarin-speech-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so the pattern has to be a
    // writable string.
    dir_ = new fs::path(::mkdtemp(pattern.data()));
    const fs::path d = *dir_;
    auto q = [&](const char* name) { return "'" + (d / name).string() + "'"; };
    bool ok = run("espeak-ng -w " + q("s1.wav") + " 'Good morning everyone and welcome to the weekly planning meeting'") == 0 &&
              run("espeak-ng -w " + q("s2.wav") + " 'The second item today is the budget for the new office'") == 0;
    // 1 s of quiet, sentence one, 2.5 s pause, sentence two, 2 s of quiet,
    // all over a faint noise bed.
    ok = ok && run("sox " + q("s1.wav") + " " + q("p1.wav") + " pad 1 2.5") == 0 &&
         run("sox " + q("s2.wav") + " " + q("p2.wav") + " pad 0 2") == 0 &&
         run("sox " + q("p1.wav") + " " + q("p2.wav") + " " + q("speech.wav")) == 0;
    first_ = 1.0;
    // Follows the padding: the leading second, the first sentence, then its 2.5 s pause. A 3.2 s
    // sentence puts the second onset at 6.7 s.
    second_ = 1.0 + duration_s(d / "s1.wav") + 2.5;
    const double total = duration_s(d / "speech.wav");
    // Mixing needs inputs of one sample rate, so the bed is made at the 22050 Hz of the espeak-ng
    // voices and as long as the joined speech.
    ok = ok && run("sox -n -r 22050 -c 1 -b 16 " + q("bed.wav") + " synth " + std::to_string(total) +
                   " whitenoise vol 0.003") == 0;
    ok = ok && run("sox -m " + q("speech.wav") + " " + q("bed.wav") + " " + q("mixed.wav")) == 0;
    for (int rate : {44100, 48000}) {
      const std::string out = "'" + (d / ("stereo-" + std::to_string(rate) + ".f32")).string() + "'";
      ok = ok && run("sox " + q("mixed.wav") + " -t raw -e floating-point -b 32 -r " + std::to_string(rate) + " " +
                     out + " remix 0 1") == 0;  // left channel silent, speech on the right
    }
    // One failed command is enough to skip the tests, so they never run on half-made fixtures.
    ready_ = ok;
  }
  static void TearDownTestSuite() {
    if (!dir_) return;
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the teardown.
    fs::remove_all(*dir_, ec);
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "espeak-ng and sox are needed for the speech fixtures";
  }

  // Feeds the interleaved stereo file in 20 ms callbacks, taking `channel`.
  static std::vector<SegmentRecord> record(int rate, size_t channel) {
    const auto samples = read_f32(*dir_ / ("stereo-" + std::to_string(rate) + ".f32"));
    const auto origin = std::chrono::steady_clock::now();
    auto handoff = std::make_shared<test::FakeHandoff>();
    RecordingSession::Init init;
    init.meeting_id = "0b7c6a4e-1f2d-4c3b-9a8e-7d6c5b4a3f21";
    init.handoff = handoff;
    init.clock_origin = origin;
    RecordingSession session(std::move(init));
    // The ring holds 2 s while each pass writes at most 20 ms and then steps, so the recording can
    // be far longer than the ring.
    auto feed = AudioFeed::create(origin, rate, 2.0);
    session.set_feed(AudioSource::microphone, feed);
    DspState state(AudioSource::microphone, nullptr, origin);
    dsp_check_feed(state, session, origin);
    // Gives 882 frames at 44100 Hz and 960 at 48000 Hz.
    const size_t frames_per_callback = static_cast<size_t>(rate) / 50;
    const size_t frames = samples.size() / 2;
    for (size_t at = 0; at < frames; at += frames_per_callback) {
      feed->stamp_callback_at(origin);  // first callback at 0 ms on the session clock
      // The offset counts interleaved floats, two for each frame, while the length counts frames.
      // The last callback may be shorter than the others.
      feed->write_channel(samples.data() + 2 * at, std::min(frames_per_callback, frames - at), 2, channel);
      dsp_feed_step(state, session, origin);
    }
    // Closes a segment that is still open when the samples run out, which would otherwise be
    // absent from the returned lines.
    flush_segmenter(state, session, origin);
    return handoff->lines;
  }

  // Static because the suite setup fills these before the first test, and each test gets a fixture
  // object of its own.
  static inline fs::path* dir_ = nullptr;
  static inline bool ready_ = false;
  static inline double first_ = 0;
  static inline double second_ = 0;
};

// The exact count also guards the pause handling: a pause that failed to split would give one
// line, and a split inside a sentence would give more than two.
TEST_F(RealSpeech, TwoSentencesBecomeTwoSegmentsAtTheirPlaceAtBothRates) {
  std::vector<std::vector<SegmentRecord>> runs;
  for (int rate : {44100, 48000}) {
    auto lines = record(rate, 1);
    ASSERT_EQ(lines.size(), 2u) << rate;
    for (size_t i = 0; i < 2; ++i) {
      const double onset_ms = (i == 0 ? first_ : second_) * 1000.0;
      EXPECT_EQ(lines[i].status, SegmentStatus::Queued) << rate;
      EXPECT_GE(lines[i].speech_ms, 2000u) << rate;
      // The segment opens up to 300 ms (plus a frame) before the voice.
      EXPECT_NEAR(static_cast<double>(lines[i].start_ms), onset_ms - 300, 120) << rate << " segment " << i;
      EXPECT_LE(lines[i].end_ms - lines[i].start_ms, 4500u) << rate;
    }
    EXPECT_LT(lines[0].end_ms, lines[1].start_ms);
    runs.push_back(lines);
  }
  // Both rates come from the same mix, so their starts may differ only by a small resampling and
  // framing error.
  for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(double(runs[0][i].start_ms), double(runs[1][i].start_ms), 60);
}

// Even a line journaled as silent would fail this, since the list has to be empty.
TEST_F(RealSpeech, TheSilentChannelGivesNothing) { EXPECT_TRUE(record(48000, 0).empty()); }

}  // namespace
}  // namespace tovarin
