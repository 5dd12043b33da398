// How long the system-audio feed carries nothing when the default output
// changes (a headset plugged in, another output picked), median of five
// switches, two ways: `gap_ms`, from the server's answer that the default
// changed until the session holds the new output's feed with sound in it;
// `audio_gap_ms`, from that answer to the new stream's first block, which is
// all the recording misses (what arrives before the feed is handed over waits
// in its ring). Needs a sound server whose sinks "speakers" and "headset" both
// play sound all the time, so that only the capture's move is measured: run
// it through bench/capture/run.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "capture/system_audio_supervisor.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/pulse_hosts.h"
#include "recorder/recorder_state.h"

namespace tovarin {
namespace {

using namespace std::chrono_literals;
constexpr int kSwitches = 5;

// The first feed other than `old` that has carried sound, waited for at most 10 s.
std::shared_ptr<AudioFeed> sounding_feed(RecordingSession& session, uint64_t old) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    auto feed = session.feed(AudioSource::system);
    if (feed && feed->id() != old && feed->sound_blocks() > 0) return feed;
    std::this_thread::sleep_for(1ms);
  }
  return nullptr;
}

// Makes `sink` the default output; true once the server has answered.
bool set_default_sink(PulseConnection& control, const char* sink) {
  PulseLock lock(control.loop());
  struct Answer {
    pa_threaded_mainloop* loop;
    bool done = false;
  } answer{control.loop()};
  control.wait(pa_context_set_default_sink(
      control.context(), sink,
      [](pa_context*, int success, void* data) {
        auto* a = static_cast<Answer*>(data);
        a->done = success != 0;
        pa_threaded_mainloop_signal(a->loop, 0);
      },
      &answer));
  return answer.done;
}

void BM_SystemAudioSwitchGap(benchmark::State& state) {
  auto host = make_pulse_system_audio_host();
  // The switch is made in process: starting a pactl takes longer than the
  // move it would be measuring.
  auto control = PulseConnection::connect("switch benchmark");
  if (!control) {
    state.SkipWithError(control.error().c_str());
    return;
  }
  for (auto _ : state) {
    RecordingSession::Init init;
    init.app = [](std::string_view, const Record&) {};
    init.meeting_id = "0f8b1a8e-1111-4222-8333-944455556666";
    init.system_audio = "starting";
    auto session = std::make_shared<RecordingSession>(std::move(init));
    session->started = true;
    auto supervisor = NamedThread::spawn("tovarin-sys", kThreadStackBytes, [&] {
      supervise_system_audio(*session, *host, real_clock(), default_thread_spawner(real_clock()));
    });

    std::vector<double> gaps_ms, audio_gaps_ms;
    std::shared_ptr<AudioFeed> feed = sounding_feed(*session, 0);
    for (int i = 0; i < kSwitches && feed; ++i) {
      if (!set_default_sink(**control, i % 2 == 0 ? "headset" : "speakers")) break;
      const auto switched = std::chrono::steady_clock::now();
      feed = sounding_feed(*session, feed->id());
      if (!feed) break;
      gaps_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - switched).count());
      audio_gaps_ms.push_back(
          static_cast<double>(feed->first_callback_ms() - session_clock_ms(session->clock_origin, switched)));
    }
    session->running = false;
    supervisor->join();
    set_default_sink(**control, "speakers");
    if (gaps_ms.size() != kSwitches) {
      state.SkipWithError("the capture did not follow the default output");
      return;
    }
    for (auto* figures : {&gaps_ms, &audio_gaps_ms}) std::sort(figures->begin(), figures->end());
    state.counters["gap_ms"] = gaps_ms[kSwitches / 2];
    state.counters["gap_ms_max"] = gaps_ms.back();
    state.counters["audio_gap_ms"] = audio_gaps_ms[kSwitches / 2];
    state.counters["audio_gap_ms_max"] = audio_gaps_ms.back();
  }
}
BENCHMARK(BM_SystemAudioSwitchGap)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tovarin

BENCHMARK_MAIN();
