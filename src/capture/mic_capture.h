// The microphone thread, "tovarin-mic": keeps the system's default input
// device captured into the recording's microphone feed for the whole meeting.
// It retries a device that cannot be opened, restarts a stream that errs or
// stops delivering, follows changes of the default device, reports its first
// attempt to the start of the recording and later news as "mic-status".
#pragma once

#include <string>

#include "capture/audio_devices.h"
#include "capture/capture_target.h"
#include "util/channel.h"
#include "util/clock.h"

namespace tovarin {

// The outcome of the first open attempt: the device name, or the error text.
struct MicStartReport {
  bool ok = false;
  std::string text;
};

// Waits at most 5 s, polling every 20 ms, for the session's `started` flag:
// true as soon as it is set while running, false as soon as running clears;
// after 5 s, whether both are set.
bool wait_until_started(CaptureTarget& session, Clock& clock);

// The body of "tovarin-mic". Returns when the session stops running.
void mic_thread(CaptureTarget& session, Sender<MicStartReport> report, InputHost& host, Clock& clock);

}  // namespace tovarin
