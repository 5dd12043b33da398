// UTF-8 checks shared by every area. Kept free of the rest of util (no JSON,
// no <expected>) so that the fuzz targets can build it with any compiler.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovarin {

// Length of the well-formed sequence at `at`, or 0 with `bad` set to the
// length of the maximal ill-formed subpart there (always at least 1).
size_t utf8_sequence(std::string_view s, size_t at, size_t& bad);

// Bytes as UTF-8 text; every maximal ill-formed subpart becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace tovarin
