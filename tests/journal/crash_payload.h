// The bytes of one seq's pending file in the crash test, shared by the child
// that writes them and the test that checks them whole.
#pragma once

#include <cstdint>
#include <string>

namespace tovarin::testing {

inline std::string crash_payload(uint32_t seq) {
  std::string bytes = "RIFF" + std::to_string(seq) + ":";
  while (bytes.size() < 3000) bytes += static_cast<char>('a' + (bytes.size() * 7 + seq) % 26);
  return bytes;
}

}  // namespace tovarin::testing
