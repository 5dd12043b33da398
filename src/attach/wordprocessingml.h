// The two namespaces of WordprocessingML: the transitional one word
// processors write, and the strict one of the ISO standard; and that of
// markup compatibility (alternate content for readers of newer markup).
#pragma once

#include <string_view>

namespace tovarin {

inline constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kWStrict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
inline constexpr std::string_view kCompat = "http://schemas.openxmlformats.org/markup-compatibility/2006";

}  // namespace tovarin
