// The floating-point environment of signal-processing threads.
#pragma once

namespace tovarin {

// Flushes denormal numbers to zero on the calling thread. A recursive filter
// fed with silence decays into denormals, which cost the processor a hundred
// times more than normal numbers. Results change only below about 1e-30,
// far under one step of 16-bit audio.
void flush_denormals_on_this_thread();

}  // namespace tovarin
