/*
 * Builds a complete WAV file in memory from float samples: the fixed header first, then the
 * converted data.
 */
#include "audio/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovarin {

namespace {
void put_u32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}
void put_u16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

std::expected<std::vector<uint8_t>, std::string> encode_wav_16k_mono(const std::vector<float>& samples) {
  constexpr uint32_t kRate = 16000;
  const uint64_t data_bytes = static_cast<uint64_t>(samples.size()) * 2;
  // The RIFF size field holds the file size minus 8, which is 36 plus the data, and that sum must
  // fit 32 bits too. For 16000 samples the data is 32000 bytes, the field 32036 and the file
  // 32044.
  if (data_bytes > 0xFFFFFFFFull - 36) return std::unexpected(std::string("data too large for a WAV file"));

  std::vector<uint8_t> out(44 + data_bytes);
  uint8_t* h = out.data();
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, static_cast<uint32_t>(36 + data_bytes));
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // PCM
  put_u16(h + 22, 1);  // mono
  put_u32(h + 24, kRate);
  put_u32(h + 28, kRate * 2);
  put_u16(h + 32, 2);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, static_cast<uint32_t>(data_bytes));

  uint8_t* d = h + 44;
  for (const float x : samples) {
    int16_t v = 0;
    // The finite check comes first because clamp lets NaN through, and converting NaN to an
    // integer is undefined. 0.5 becomes 16383 and -1 becomes -32767, so -32768 is never written.
    if (std::isfinite(x)) v = static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
    put_u16(d, static_cast<uint16_t>(v));
    d += 2;
  }
  return out;
}

}  // namespace tovarin
