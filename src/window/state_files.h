// circle.json and panel.json: the orb's place and the panel's size across
// restarts.
//
// Guarantees: a file is replaced whole (temporary file, then rename), so a
// reader sees the old or the new content, never a mix. Not guaranteed: that
// the last 800 ms of changes survive a crash, or that a rename survives a
// power loss (nothing is flushed to the disk).
//
// Changes are never written where they happen: the geometry code raises
// `orb_dirty` / `panel_dirty` and the saver thread "tovarin-circle-save"
// writes what is dirty every 800 ms; the exit path calls the two save
// functions once more. All of it is silent: a failed write is retried on the
// next round, a bad file at start leaves the defaults.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "util/xdg_paths.h"
#include "window/geometry.h"
#include "window/window_state.h"

namespace tovarin::window {

inline constexpr std::string_view kCircleFile = "circle.json";
inline constexpr std::string_view kPanelFile = "panel.json";
inline constexpr std::chrono::milliseconds kSaverPeriod{800};

// What circle.json holds once validated: a position and, maybe, an edge.
struct StoredOrb {
  LogicalPosition pos;
  std::optional<uint8_t> edge;
};

// Compact, keys sorted: {"docked":1,"x":1402.5,"y":300.0}. A value that is
// not finite is written as null.
std::string circle_json_text(LogicalPosition pos, std::optional<uint8_t> docked_edge);
std::string panel_json_text(PanelSize size);

// nullopt when the file must be ignored. A "docked" that is not an integer
// 0..2 only drops the edge.
std::optional<StoredOrb> parse_circle_json(std::string_view text);
std::optional<PanelSize> parse_panel_json(std::string_view text);

// Writes folder/name through folder/(name + ".tmp") and a rename, creating
// the folder (0700, it is the private application data folder) with its
// missing parents. The error text is the system's.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& folder, std::string_view name,
                                                   std::string_view bytes);

// write_file_atomic under the state's replacement lock: the saver thread and
// the exit save may both call it for the same file at the same moment.
std::expected<void, std::string> replace_state_file(WindowState& state, const std::filesystem::path& folder,
                                                    std::string_view name, std::string_view bytes);

// Each writes its file when its flag was raised; a failed write raises the
// flag again. Callable from any thread, with no lock of the state held.
void save_orb_state(WindowState& state);
void save_panel_state(WindowState& state);

// The saver loop; never returns.
[[noreturn]] void run_state_saver_thread(WindowState& state);
// Starts it detached; false (and a log line) when the thread cannot start.
bool start_state_saver(WindowState& state);

// Reads panel.json from the window-state folder into `panel_size`; a missing
// or bad file leaves it empty.
void load_panel_size(WindowState& state);

// Places the orb from circle.json and shows the window. Main thread only.
void restore_orb_from_circle_json(WindowState& state, platform::Shell& shell, platform::Window& window);

// <XDG data folder>/<identifier>; nullopt when no home folder can be found.
std::optional<std::filesystem::path> application_data_dir(std::string_view identifier,
                                                          const XdgEnv& env = process_xdg_env());

}  // namespace tovarin::window
