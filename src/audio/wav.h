// The segment files sent for transcription: canonical 44-byte RIFF/WAVE
// header, PCM 16-bit, mono, 16000 Hz, little-endian samples.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tovarin {

// Non-finite samples become 0; others are clamped to -1..1 and scaled by
// 32767, truncated toward zero. Fails only when the data would not fit the
// format's 32-bit sizes.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> encode_wav_16k_mono(const std::vector<float>& samples);

}  // namespace tovarin
