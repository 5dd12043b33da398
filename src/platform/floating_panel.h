// The floating panel: the window `main` turned into a panel that floats above
// other applications' windows, on every workspace, out of the taskbar, the
// pager and window cycling, and that does not take the keyboard when it is
// shown.
//
// The program speaks of the panel in the vocabulary of its window model: a
// window level, a style mask and a collection behaviour, each a set of bits.
// This layer keeps those values and turns them into the window manager hints
// of the backend (PanelHints) and the window's resizable flag:
//
//   level > 0                         keep above normal windows
//   style bit 0x8   (resizable)       the window manager may resize the window
//   style bit 0x80  (non-activating)  utility window, no keyboard on map
//   behaviour 0x1   (all workspaces)  sticky
//   behaviour 0x40  (no cycling)      skipped by the pager and window switcher
//   any panel                         skipped by the taskbar
//
// Thread affinity: main thread only, like the Window it wraps. The registry's
// mutex is held only to insert or look up, never across a window call.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace tovarin::platform {

inline constexpr uint64_t kStyleResizable = 0x8;
inline constexpr uint64_t kStyleNonActivating = 0x80;
inline constexpr uint64_t kBehaviorAllWorkspaces = 0x1;
inline constexpr uint64_t kBehaviorStationary = 0x10;
inline constexpr uint64_t kBehaviorIgnoresCycling = 0x40;
inline constexpr uint64_t kBehaviorFullScreenAuxiliary = 0x100;
// The workspace, management, cycling and full-screen bits.
inline constexpr uint64_t kBehaviorManagedBits = 0x3DF;
inline constexpr uint64_t kPanelBehavior =
    kBehaviorAllWorkspaces | kBehaviorStationary | kBehaviorIgnoresCycling | kBehaviorFullScreenAuxiliary;
inline constexpr int64_t kPanelLevel = 23;
// The mask of an undecorated window as the shell creates it.
inline constexpr uint64_t kBorderlessStyle = 0x0;

// A guarded panel change that the window system refused.
struct PanelError {
  std::string reason;
  // The form the log lines print: PanelError("reason") with the reason quoted
  // and escaped.
  std::string debug_text() const;
};

// The hints a window with these values gets. `panel` is true for a converted
// window (never in the taskbar).
PanelHints panel_hints_for(int64_t level, uint64_t style_mask, uint64_t behavior, bool panel,
                           PanelHints current);

class PanelHandle {
 public:
  PanelHandle(std::string label, Window& window) : label_(std::move(label)), window_(window) {}

  const std::string& label() const { return label_; }
  Window& window() { return window_; }

  uint64_t style_mask() const { return style_mask_; }
  uint64_t collection_behavior() const { return behavior_; }
  int64_t level() const { return level_; }
  bool hides_on_deactivate() const { return hides_on_deactivate_; }
  bool floating() const { return floating_; }

  // The keyboard: take it without other side effects, or hand it back.
  void panel_make_key_window();
  void panel_resign_key_window();
  void panel_set_level(int64_t level);
  // Recorded only: a panel on this desktop never hides when another
  // application becomes active.
  void panel_set_hides_on_deactivate(bool hides);
  void panel_set_collection_behavior(uint64_t behavior);
  std::expected<void, PanelError> panel_set_style_mask(uint64_t mask);
  std::expected<void, PanelError> panel_add_style_mask(uint64_t bits);

  // Conversion only.
  void set_floating();

 private:
  std::expected<void, PanelError> apply();

  std::string label_;
  Window& window_;
  uint64_t style_mask_ = kBorderlessStyle;
  uint64_t behavior_ = 0;
  int64_t level_ = 0;
  bool hides_on_deactivate_ = false;
  bool floating_ = false;
};

// Converted windows by label. Held by the application for the whole run.
class PanelRegistry {
 public:
  // Turns `window` into a floating panel with the configuration keys given
  // ("can_become_key_window", "is_floating_panel"; others are ignored) and
  // keeps it under the window's label.
  std::expected<std::shared_ptr<PanelHandle>, std::string> convert(Window* window,
                                                                   const std::vector<std::string>& config);
  // None before the window was converted or after a failed conversion.
  std::shared_ptr<PanelHandle> get(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<PanelHandle>, std::less<>> panels_;
};

// The application's registry, filled by the start-up setup and read by the
// window commands (`get("main")`) for the whole run.
PanelRegistry& panel_registry();

// The panel configuration of the program, in order.
const std::vector<std::string>& main_panel_config();

// The window-level settings applied to `main` whether or not it became a
// panel: the collection behaviour (current AND NOT the managed bits) OR the
// panel behaviour, the panel level, never hidden. `current_behavior` is the
// window's behaviour before (0 for a plain window).
Status apply_floating_window_settings(Window& window, uint64_t current_behavior);

}  // namespace tovarin::platform
