/*
 * Turns a level, a style mask and behavior bits into window-manager hints, and keeps panel handles
 * by window label. A PanelHandle stores the three values; its setters update one and go through
 * apply(), which derives the hints anew on top of those the window has now. PanelRegistry::convert
 * gives the window its first hints, then reads the configuration and registers the handle last,
 * for get() to find. apply_floating_window_settings sets hints on a window directly, without a
 * handle.
 */
#include "platform/floating_panel.h"

#include <cstdio>

namespace tovarin::platform {

std::string PanelError::debug_text() const {
  std::string out = "PanelError(\"";
  for (const char c : reason) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as a control
        // character without the cast.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\")";
}

// With `panel` false, the taskbar, utility and focus hints stay as in `current`; with it true, the
// style mask decides the last two, always as opposites.
PanelHints panel_hints_for(int64_t level, uint64_t style_mask, uint64_t behavior, bool panel,
                           PanelHints current) {
  PanelHints hints = current;
  hints.keep_above = level > 0;
  hints.sticky = (behavior & kBehaviorAllWorkspaces) != 0;
  hints.skip_pager = (behavior & kBehaviorIgnoresCycling) != 0;
  if (panel) {
    hints.skip_taskbar = true;
    const bool non_activating = (style_mask & kStyleNonActivating) != 0;
    hints.utility = non_activating;
    hints.focus_on_map = !non_activating;
  }
  return hints;
}

void PanelHandle::panel_make_key_window() { (void)window_.set_focus(); }

void PanelHandle::panel_resign_key_window() { (void)window_.release_focus(); }

void PanelHandle::panel_set_level(int64_t level) {
  level_ = level;
  (void)apply();
}

// Stored without apply(), as no hint is derived from it.
void PanelHandle::panel_set_hides_on_deactivate(bool hides) { hides_on_deactivate_ = hides; }

void PanelHandle::panel_set_collection_behavior(uint64_t behavior) {
  behavior_ = behavior;
  (void)apply();
}

std::expected<void, PanelError> PanelHandle::panel_set_style_mask(uint64_t mask) {
  const uint64_t before = style_mask_;
  style_mask_ = mask;
  // XOR leaves the bits that differ, so the window is asked only when resizability flips.
  if (((before ^ mask) & kStyleResizable) != 0) {
    if (auto done = window_.set_resizable((mask & kStyleResizable) != 0); !done) {
      // Keep what the window really is, as the caller reads the mask back.
      style_mask_ = (mask & ~kStyleResizable) | (before & kStyleResizable);
      return std::unexpected(PanelError{done.error()});
    }
  }
  return apply();
}

std::expected<void, PanelError> PanelHandle::panel_add_style_mask(uint64_t bits) {
  return panel_set_style_mask(style_mask_ | bits);
}

void PanelHandle::set_floating() {
  floating_ = true;
  // A floating panel sits above normal windows from the start.
  if (level_ <= 0) level_ = 3;
  (void)apply();
}

std::expected<void, PanelError> PanelHandle::apply() {
  const PanelHints hints = panel_hints_for(level_, style_mask_, behavior_, true, window_.panel_hints());
  if (auto done = window_.apply_panel_hints(hints); !done) return std::unexpected(PanelError{done.error()});
  return {};
}

std::expected<std::shared_ptr<PanelHandle>, std::string> PanelRegistry::convert(
    Window* window, const std::vector<std::string>& config) {
  if (window == nullptr) return std::unexpected("Failed to get the window: no such window");
  auto handle = std::make_shared<PanelHandle>(window->label(), *window);
  // The panel is a non-floating utility until configured; it is always out of
  // the taskbar.
  if (auto done = window->apply_panel_hints(panel_hints_for(0, kBorderlessStyle, 0, true, window->panel_hints()));
      !done) {
    return std::unexpected("Failed to get the window: " + done.error());
  }
  for (const auto& key : config) {
    if (key == "is_floating_panel") handle->set_floating();
    // "can_become_key_window": a panel always may take the keyboard when the
    // user clicks it or the program asks.
  }
  // Reached only once the first hints were accepted, so a failed conversion leaves the map as it
  // was. Converting a label again replaces its entry, while holders of the earlier handle keep
  // that one alive.
  std::lock_guard lock(mutex_);
  panels_[handle->label()] = handle;
  return handle;
}

std::shared_ptr<PanelHandle> PanelRegistry::get(std::string_view label) const {
  // The returned pointer shares ownership, so the handle stays valid after the lock is released.
  std::lock_guard lock(mutex_);
  const auto found = panels_.find(label);
  return found == panels_.end() ? nullptr : found->second;
}

PanelRegistry& panel_registry() {
  static PanelRegistry registry;
  return registry;
}

const std::vector<std::string>& main_panel_config() {
  static const std::vector<std::string> config = {"can_become_key_window", "is_floating_panel"};
  return config;
}

Status apply_floating_window_settings(Window& window, uint64_t current_behavior) {
  // Managed bits are cleared before the panel's are added, so none of the window's old ones
  // linger; bits outside the mask are kept.
  const uint64_t behavior = (current_behavior & ~kBehaviorManagedBits) | kPanelBehavior;
  PanelHints hints = window.panel_hints();
  hints.keep_above = kPanelLevel > 0;
  hints.sticky = (behavior & kBehaviorAllWorkspaces) != 0;
  hints.skip_pager = (behavior & kBehaviorIgnoresCycling) != 0;
  return window.apply_panel_hints(hints);
}

}  // namespace tovarin::platform
