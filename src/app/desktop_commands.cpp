/*
 * Applies the rules for the page's copy and open requests before passing them to the desktop. The
 * commands read their text argument, call copy_text or open_url, and answer null on success or an
 * error text. The desktop is reached only through the two functions in DesktopServices, which each
 * registered body copies, so what those functions refer to must live as long as the bodies.
 */
#include "app/desktop_commands.h"

#include <array>

namespace tovarin {

// Counts from the bytes alone, without checking that they are valid UTF-8. A one-byte, a two-byte
// and a four-byte character together take 7 bytes and count 1 + 1 + 2 = 4 units.
size_t utf16_length(std::string_view utf8) {
  size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // a lead byte starts a character
    if (byte >= 0xF0) ++units;           // four-byte characters need a surrogate pair
  }
  return units;
}

// The whole text before the first colon must match, ignoring ASCII case: "HTTPS:" passes, while
// "httpx:", a leading space or a missing colon is refused.
bool is_openable_link(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kSchemes = {"https", "http", "mailto", "tel"};
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  for (const auto allowed : kSchemes) {
    if (scheme.size() != allowed.size()) continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size() && same; ++i) {
      const char c = scheme[i];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == allowed[i];
    }
    if (same) return true;
  }
  return false;
}

CommandResult copy_text(const DesktopServices& services, const std::string& text) {
  if (utf16_length(text) > kCopyTextLimit) return std::unexpected(std::string("too_long"));
  // The backend's own error is replaced by this fixed code, whereas open_url passes the opener's
  // text on.
  if (!services.set_clipboard_text(text)) return std::unexpected(std::string("pasteboard_refused"));
  return Record(nullptr);
}

CommandResult open_url(const DesktopServices& services, const std::string& url) {
  if (!is_openable_link(url)) return std::unexpected(std::string("only web, mail and phone links can be opened"));
  if (auto opened = services.open_uri(url); !opened) return std::unexpected(opened.error());
  return Record(nullptr);
}

void register_desktop_commands(Dispatcher& dispatcher, DesktopServices services) {
  dispatcher.register_body("copy_text", [services](const CommandArgs& args, const CallContext&) {
    return copy_text(services, args.text("text"));
  });
  dispatcher.register_body("open_url", [services](const CommandArgs& args, const CallContext&) {
    return open_url(services, args.text("url"));
  });
}

}  // namespace tovarin
