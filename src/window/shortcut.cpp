/*
 * Turns an accelerator text into the key grabber's notation, or into an error text that quotes the
 * input. The text is split at the plus signs and lower-cased, and a part is looked up first as a
 * modifier and then as a key, which has to be the last part. Modifiers keep the order they were
 * written in.
 */
#include "window/shortcut.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tovarin::window {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view modifier(const std::string& name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kModifiers{{
      {"commandorcontrol", "<Ctrl>"},
      {"cmdorctrl", "<Ctrl>"},
      {"command", "<Ctrl>"},
      {"cmd", "<Ctrl>"},
      {"control", "<Ctrl>"},
      {"ctrl", "<Ctrl>"},
      {"shift", "<Shift>"},
      {"alt", "<Alt>"},
      {"option", "<Alt>"},
      {"super", "<Super>"},
      {"meta", "<Super>"},
      {"altgr", "<Mod5>"},
  }};
  for (const auto& [n, m] : kModifiers)
    if (n == name) return m;
  return {};
}

std::string key(const std::string& name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kKeys{{
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"home", "Home"},
      {"end", "End"},
  }};
  for (const auto& [n, k] : kKeys)
    if (n == name) return std::string(k);
  // Letters stay lower case, as lower() left them, so "Shift+A" becomes "<Shift>a".
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) return name;
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // At most two digits reach stoi, so it cannot overflow or throw. Going through the number
    // drops a leading zero: "f05" gives "F5", while "f0" and "f25" are refused.
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return {};
}
}  // namespace

std::expected<std::string, std::string> accelerator_to_keystring(std::string_view accelerator) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected("invalid shortcut \"" + std::string(accelerator) + "\": " + std::string(why));
  };
  std::string modifiers;
  std::string main_key;
  size_t start = 0;
  while (true) {
    const size_t plus = accelerator.find('+', start);
    const std::string part = lower(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
    const bool last = plus == std::string_view::npos;
    // Catches an empty text, a doubled plus and a trailing one, as in "Ctrl+". Spaces are not
    // trimmed, so "ctrl " fails further down as an unknown key.
    if (part.empty()) return fail("empty part");
    if (!main_key.empty()) return fail("a key must come last");
    if (const auto m = modifier(part); !m.empty()) {
      if (last) return fail("no key");
      // Aliases collapse here: "Ctrl+Cmd+Space" gives "<Ctrl>space", with the modifier once.
      if (modifiers.find(m) == std::string::npos) modifiers += m;
    } else {
      main_key = key(part);
      if (main_key.empty()) return fail("unknown key \"" + part + "\"");
    }
    if (last) break;
    start = plus + 1;
  }
  return modifiers + main_key;
}

}  // namespace tovarin::window
