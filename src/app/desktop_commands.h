// The page's two desktop services: `copy_text` (the clipboard) and `open_url`
// (the default application for a link), with their rules kept apart from the
// desktop backend so that tests drive them with recorders.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "ipc/dispatcher.h"
#include "platform/shell.h"

namespace tovarin {

inline constexpr size_t kCopyTextLimit = 1'000'000;  // UTF-16 code units

// The length of UTF-8 text in UTF-16 code units (a character outside the
// Basic Multilingual Plane counts 2).
size_t utf16_length(std::string_view utf8);

// Links the page may open: web pages, mail and phone numbers. Any other
// scheme (files, shares, other applications' links) could run or reveal
// something on this computer.
bool is_openable_link(std::string_view url);

struct DesktopServices {
  std::function<platform::Status(const std::string& text)> set_clipboard_text;
  std::function<platform::Status(const std::string& url)> open_uri;
};

// null, or "too_long", or "pasteboard_refused".
CommandResult copy_text(const DesktopServices& services, const std::string& text);
// null, or the opener's error text.
CommandResult open_url(const DesktopServices& services, const std::string& url);

void register_desktop_commands(Dispatcher& dispatcher, DesktopServices services);

}  // namespace tovarin
