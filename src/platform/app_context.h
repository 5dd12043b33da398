// The application context: everything the shell needs to know about the
// application, built once before it starts (src/app/app_context.cpp builds it
// from the embedded configuration) and kept unchanged for the whole run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/assets.h"

namespace tovarin::platform {

struct WindowConfig {
  std::string label;
  std::string url;  // start page, relative to the page's root
  std::string title;
  double width = 0;
  double height = 0;
  bool center = false;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool accept_first_mouse = false;
  bool drag_drop = true;
};

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string rgba;  // width * height * 4 bytes, rows top to bottom
};

// What the page may call besides the program's own commands: shell
// operations by name ("event:listen", "window:start_dragging", ...), for the
// windows listed.
struct PageGrants {
  std::vector<std::string> windows;
  std::vector<std::string> shell;
  bool allows(const std::string& window, const std::string& operation) const;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string description;
  std::string identifier;
  std::vector<std::string> deep_link_schemes;
  std::optional<std::string> content_security_policy;
  std::vector<WindowConfig> windows;
  std::optional<Icon> icon;  // the default window and tray icon
  PageGrants grants;
  AssetTable assets;
};

}  // namespace tovarin::platform
