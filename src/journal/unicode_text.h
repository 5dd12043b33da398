// Unicode rules of the journal's texts (ICU tables).
#pragma once

#include <string_view>

namespace tovarin {

// `text` without leading and trailing characters of the Unicode White_Space
// property. Trimming stops at a byte that is not valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tovarin
