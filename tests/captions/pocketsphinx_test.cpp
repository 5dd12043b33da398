// The live captions on the real pocketsphinx recogniser, fed with a sentence
// spoken by espeak-ng.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "captions/live_captions.h"
#include "captions_fakes.h"
#include "platform/pocketsphinx/pocketsphinx_speech.h"

namespace tovarin {
namespace {

using namespace std::chrono_literals;

// 16 kHz mono float samples of `text` spoken by espeak-ng.
std::vector<float> spoken(const std::string& text) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("tovarin-speech-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto wav = dir / "speech.wav", raw = dir / "speech.raw";
  // The text stands between single quotes in a shell command, so it must hold no single quote
  // itself. sox writes headerless 16-bit samples, so the reader below can start at the first byte.
  const std::string command = "espeak-ng -s 150 -w '" + wav.string() + "' '" + text + "' && sox '" + wav.string() +
                              "' -r 16000 -c 1 -b 16 -e signed-integer '" + raw.string() + "'";
  // ASSERT_EQ works only in functions returning void, so a failed command is noted here and the
  // run goes on. With no raw file the loop reads nothing, and the caller's size check ends the
  // test.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples;
  int16_t sample;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample / 32768.0f);
  std::filesystem::remove_all(dir);
  return samples;
}

TEST(PocketsphinxCaptions, ASpokenSentenceArrivesAsLiveText) {
  auto host = make_pocketsphinx_host();
  // This recogniser is dropped at once; it only shows that the model loads, before any audio is
  // made.
  ASSERT_NE(host->create_recognizer("en-US"), nullptr) << "the en-us model is missing";

  testing::FakeClock clock;
  CaptionsEngine engine(host, clock);
  auto log = std::make_shared<fakes::EventLog>();
  auto [blocks, receiver] = make_channel<CaptionsBlock>(1000);
  auto context = std::make_shared<CaptionsContext>();
  context->app = log->sink();
  context->meeting_id = "m";
  context->pause = engine.pause();
  context->clock = &clock;
  auto active = std::make_shared<std::atomic<bool>>(true);
  RecordingCaptions recording(CaptionsSession{std::move(receiver), context, active}, engine);

  std::vector<float> audio = spoken("one two three four five six seven");
  ASSERT_GT(audio.size(), 16000u);
  audio.resize(audio.size() + 16000 * 3, 0.0f);  // then three seconds of silence
  // 320 samples at 16 kHz are 20 ms, the same step the clock takes after each block, so audio and
  // virtual time stay level.
  for (size_t at = 0; at < audio.size(); at += 320) {
    const size_t end = std::min(audio.size(), at + 320);
    std::vector<float> block(audio.begin() + static_cast<long>(at), audio.begin() + static_cast<long>(end));
    // A block counts as speech by where it starts. With 50000 spoken samples, the block at 49920
    // is still speech although only its first 80 samples are spoken.
    const bool speech = at < audio.size() - 16000 * 3;
    blocks.try_send(CaptionsBlock{std::move(block), 0, speech});
    ASSERT_TRUE(recording.pass());
    clock.advance(20ms);
  }
  // The recogniser answers on its own thread; keep serving until the final text.
  std::string final_text;
  // The wait is in real time, since the recogniser's thread does not follow the fake clock: at
  // most 1500 sleeps of 20 ms, about 30 s.
  for (int i = 0; i < 1500 && final_text.empty(); ++i) {
    recording.pass();
    std::this_thread::sleep_for(20ms);
    for (auto& [name, payload] : log->take("transcript-live")) {
      if (payload["final"].get<bool>()) final_text = payload["text"];
    }
  }
  const auto words = caption_words(final_text);
  int known = 0;
  for (const char* word : {"one", "two", "three", "four", "five", "six", "seven"}) {
    // The comparison adds 0 or 1, so a word heard twice counts once. Two of the seven are enough,
    // which leaves room for misheard words.
    known += std::count(words.begin(), words.end(), word) > 0;
  }
  EXPECT_GE(known, 2) << "recognised: " << final_text;
}

}  // namespace
}  // namespace tovarin
