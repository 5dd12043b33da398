// CPU use of capture plus processing for both sources (microphone and system
// audio) over a minute of real-time audio, as a percentage of one core. Needs
// a sound server with audio playing into the default sink and source: run it
// through bench/capture/run.sh, which sets one up.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <thread>

#include "capture/mic_capture.h"
#include "capture/system_audio_supervisor.h"
#include "platform/pulse/pulse_hosts.h"
#include "recorder/processing_loop.h"

namespace tovarin {
namespace {

// Segments are counted and dropped: only capture and processing are measured.
class DiscardHandoff final : public SegmentHandoff {
 public:
  void hand_off(const SegmentRecord&, const std::vector<uint8_t>*) override { ++segments; }
  std::atomic<int> segments{0};
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_CaptureAndProcessingBothSources(benchmark::State& state) {
  auto input = make_pulse_input_host();
  auto system = make_pulse_system_audio_host();
  const auto seconds = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    auto handoff = std::make_shared<DiscardHandoff>();
    RecordingSession::Init init;
    init.app = [](std::string_view, const Record&) {};
    init.meeting_id = "0f8b1a8e-1111-4222-8333-944455556666";
    init.handoff = handoff;
    init.system_audio = "starting";
    auto session = std::make_shared<RecordingSession>(std::move(init));
    session->started = true;

    const double before = cpu_seconds();
    auto [sender, report] = make_channel<MicStartReport>(1);
    auto shared_sender = std::make_shared<Sender<MicStartReport>>(std::move(sender));
    std::vector<NamedThread> threads;
    threads.push_back(*NamedThread::spawn("tovarin-mic", kThreadStackBytes, [&, shared_sender] {
      mic_thread(*session, std::move(*shared_sender), *input, real_clock());
    }));
    threads.push_back(*NamedThread::spawn("tovarin-sys", kThreadStackBytes, [&] {
      supervise_system_audio(*session, *system, real_clock(), default_thread_spawner(real_clock()));
    }));
    threads.push_back(*NamedThread::spawn("tovarin-mic-dsp", kThreadStackBytes, [&] { dsp_loop(*session, AudioSource::microphone, real_clock()); }));
    threads.push_back(*NamedThread::spawn("tovarin-sys-dsp", kThreadStackBytes, [&] { dsp_loop(*session, AudioSource::system, real_clock()); }));
    std::this_thread::sleep_for(seconds);
    session->running = false;
    for (auto& t : threads) t.join();
    const double cpu = cpu_seconds() - before;

    const auto mic = session->feed(AudioSource::microphone);
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / static_cast<double>(seconds.count());
    state.counters["segments"] = handoff->segments.load();
    state.counters["mic_rate"] = mic ? mic->rate() : 0;
  }
}
BENCHMARK(BM_CaptureAndProcessingBothSources)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tovarin

BENCHMARK_MAIN();
