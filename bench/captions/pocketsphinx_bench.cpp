// CPU cost of the live-captions recogniser: seconds of speech decoded per
// second of CPU time (a multiple of real time), speech made by espeak-ng.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/pocketsphinx/pocketsphinx_speech.h"

namespace {

// Synthesises the sentence with espeak-ng and has sox turn it into headerless 16 kHz mono 16-bit
// samples, so the file's bytes can be read straight into int16_t. Returns an empty vector when the
// command fails.
std::vector<int16_t> speech_samples() {
  const auto dir = std::filesystem::temp_directory_path();
  const auto wav = dir / "tovarin-bench-speech.wav", raw = dir / "tovarin-bench-speech.raw";
  const std::string command =
      "espeak-ng -s 150 -w '" + wav.string() +
      "' 'one two three four five six seven. the meeting starts at ten and we talk about the plan for next week' "
      "&& sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer '" + raw.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<int16_t> samples;
  int16_t s;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(s);
  return samples;
}

// CPU time of the whole process, all threads included: decoding on another thread counts, blocked
// waiting does not.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void BM_RecogniserRealTimeFactor(benchmark::State& state) {
  const auto samples = speech_samples();
  auto host = tovarin::make_pocketsphinx_host();
  auto recognizer = host->create_recognizer("en-US");
  if (samples.empty() || !recognizer) {
    state.SkipWithError("espeak-ng, sox or the en-us model is missing");
    return;
  }
  double audio = 0, cpu = 0;
  for (auto _ : state) {
    // Declared before the task, so it is destroyed after it: the callback holds it by reference.
    // It can be set only once; partial results leave it alone.
    std::promise<void> done;
    auto task = recognizer->start_task([&](const tovarin::speech::Result* r, const tovarin::speech::Error* e) {
      if (e || (r && r->is_final)) done.set_value();
    });
    const double before = cpu_seconds();
    // Blocks of 320 samples are 20 ms at 16 kHz; the last may be shorter, so 1000 samples go in as
    // 320, 320, 320 and 40.
    for (size_t at = 0; at < samples.size(); at += 320) {
      task->append(std::span<const int16_t>(samples).subspan(at, std::min<size_t>(320, samples.size() - at)));
    }
    task->end_audio();
    // Waiting before the second clock reading counts decoding that outlasts the appends.
    done.get_future().wait();
    cpu += cpu_seconds() - before;
    audio += samples.size() / 16000.0;
  }
  state.counters["audio_s"] = audio;
  state.counters["cpu_s"] = cpu;
  // Both are totals over the iterations: 40 s of audio for 4 s of CPU gives 10.
  state.counters["x_realtime"] = audio / cpu;
}
BENCHMARK(BM_RecogniserRealTimeFactor)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
