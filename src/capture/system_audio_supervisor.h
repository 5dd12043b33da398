// The thread "tovarin-sys": keeps system-audio capture running for a whole
// meeting. It runs start attempts on their own threads, publishes a running
// capture's feed to the session, watches it (stalls, format changes, the
// default output moving elsewhere, silence while the user talks), restarts it
// with back-off and tells the page as "system-audio-status".
#pragma once

#include <functional>

#include "capture/system_audio_io.h"
#include "capture/capture_target.h"
#include "util/thread.h"

namespace tovarin {

// Starts a named thread; a seam so that a failed spawn can be tested.
using ThreadSpawner =
    std::function<std::expected<NamedThread, std::string>(const std::string& name, std::function<void()> body)>;
// Starts the thread as one that `clock` knows of (Clock::adopt).
ThreadSpawner default_thread_spawner(Clock& clock);

// Sleeps in steps of at most 100 ms; false as soon as the session stops.
bool sleep_while_running(CaptureTarget& session, Clock& clock, Duration duration);

// The body of "tovarin-sys". Returns when the session stops running (or a
// start attempt cannot get a thread).
void supervise_system_audio(CaptureTarget& session, SystemAudioHost& host, Clock& clock, ThreadSpawner spawn);

inline constexpr const char* kSystemAudioFailedPrefix = "Other people are not being recorded: ";
inline constexpr const char* kSystemAudioOn = "Recording the other people in the meeting too.";
inline constexpr const char* kSystemAudioSilent =
    "Tovarin hears nothing from the other people. Check that the meeting plays through this computer's default "
    "sound output.";

}  // namespace tovarin
