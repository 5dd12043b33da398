/*
 * Stores the orb's position and the panel's size as two small JSON files and reads them back at
 * start. Saving goes from a raised flag through a copy of the state and a JSON text to
 * replace_state_file, which holds the file lock around the temporary file and the rename. Loading
 * runs the other way: a missing or invalid file ends it early and leaves the state as it was.
 * restore_orb_from_circle_json also checks the stored position against the present screens before
 * it moves the window.
 */
#include "window/state_files.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/json.h"
#include "util/log.h"
#include "util/thread.h"
#include "window/orb_panel.h"

namespace tovarin::window {

namespace {
// A null, which the writers put for a value that is not finite, is not a number and so counts as
// missing here.
std::optional<double> finite_number(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::string system_error(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::expected<void, std::string> create_dirs(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error(built, errno));
  }
  // mkdir also reports EEXIST when a plain file has the name, so the finished path is checked to
  // be a folder.
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(system_error(folder, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(system_error(folder, ENOTDIR));
  return {};
}

std::expected<void, std::string> write_all(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error(path, errno));
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so the loop goes on from `done`; a signal before any
    // byte was written just repeats the call.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(system_error(path, err));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so this result also decides whether the
  // file may be renamed into place.
  if (::close(fd) != 0) return std::unexpected(system_error(path, errno));
  return {};
}

}  // namespace

std::expected<void, std::string> replace_state_file(WindowState& state, const std::filesystem::path& folder,
                                                    std::string_view name, std::string_view bytes) {
  // Callers for the same file share one temporary name; without the lock one could truncate the
  // file the other is about to rename.
  std::lock_guard guard(state.file_replace);
  return write_file_atomic(folder, name, bytes);
}

namespace {
// A failed write raises `dirty` again so the next round retries; nothing is
// logged, since a read-only folder would otherwise log every 800 ms.
void save_file(WindowState& state, const std::filesystem::path& folder, std::string_view name,
               const std::string& text, std::atomic<bool>& dirty) {
  if (!replace_state_file(state, folder, name, text)) dirty.store(true);
}
}  // namespace

std::string circle_json_text(LogicalPosition pos, std::optional<uint8_t> docked_edge) {
  Json j = Json::object();
  j["docked"] = docked_edge ? Json(*docked_edge) : Json(nullptr);
  j["x"] = number_or_null<Json>(pos.x);
  j["y"] = number_or_null<Json>(pos.y);
  return to_compact_text(j);
}

std::string panel_json_text(PanelSize size) {
  Json j = Json::object();
  j["height"] = number_or_null<Json>(size.height);
  j["width"] = number_or_null<Json>(size.width);
  return to_compact_text(j);
}

std::optional<StoredOrb> parse_circle_json(std::string_view text) {
  const auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto x = finite_number(*parsed, "x");
  const auto y = finite_number(*parsed, "y");
  // One bad coordinate rejects the whole file, whereas below a bad edge costs only the edge: a
  // "docked" of 7, -1 or 1.0 keeps the position.
  if (!x || !y || std::abs(*x) >= 1'000'000 || std::abs(*y) >= 1'000'000) return std::nullopt;
  StoredOrb orb{{*x, *y}, std::nullopt};
  const auto docked = parsed->find("docked");
  if (docked != parsed->end()) {
    if (docked->is_number_unsigned()) {
      if (docked->get<uint64_t>() < 3) orb.edge = static_cast<uint8_t>(docked->get<uint64_t>());
    } else if (docked->is_number_integer()) {
      const int64_t v = docked->get<int64_t>();
      if (v >= 0 && v < 3) orb.edge = static_cast<uint8_t>(v);
    }
  }
  return orb;
}

std::optional<PanelSize> parse_panel_json(std::string_view text) {
  const auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto w = finite_number(*parsed, "width");
  const auto h = finite_number(*parsed, "height");
  if (!w || !h) return std::nullopt;
  // The limits themselves are accepted. A size outside them is dropped, not clamped, and
  // load_panel_size then stores nothing.
  if (*w < kMinPanelWidth || *w > kMaxPanelSide || *h < kMinPanelHeight || *h > kMaxPanelSide) return std::nullopt;
  return PanelSize{*w, *h};
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& folder, std::string_view name,
                                                   std::string_view bytes) {
  if (auto made = create_dirs(folder); !made) return made;
  const auto target = folder / std::string(name);
  // In the same folder as the target, because rename cannot cross file systems.
  const auto temp = folder / (std::string(name) + ".tmp");
  if (auto written = write_all(temp, bytes); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(system_error(target, err));
  }
  return {};
}

void save_orb_state(WindowState& state) {
  // The flag is lowered before the state is copied: a change made after the copy raises it again
  // and is written next round. Lowering it afterwards could wipe out the mark of a change that the
  // copy missed.
  if (!state.orb_dirty.exchange(false)) return;
  const auto s = state.orb_panel_state.copy();
  const auto folder = state.window_state_dir.copy();
  if (!s.orb_pos || !folder) return;
  // An edge left over from earlier docking is not written while the orb is undocked.
  const auto edge = s.docked ? std::optional<uint8_t>(s.edge) : std::nullopt;
  save_file(state, *folder, kCircleFile, circle_json_text(*s.orb_pos, edge), state.orb_dirty);
}

void save_panel_state(WindowState& state) {
  if (!state.panel_dirty.exchange(false)) return;
  const auto size = state.panel_size.copy();
  const auto folder = state.window_state_dir.copy();
  if (!size || !folder) return;
  save_file(state, *folder, kPanelFile, panel_json_text(*size), state.panel_dirty);
}

void run_state_saver_thread(WindowState& state) {
  for (;;) {
    std::this_thread::sleep_for(kSaverPeriod);
    save_orb_state(state);
    save_panel_state(state);
  }
}

bool start_state_saver(WindowState& state) {
  // The thread is detached and its loop has no end, so `state`, captured by reference, must live
  // as long as the process.
  auto thread = NamedThread::spawn("tovarin-circle-save", kThreadStackBytes, [&state] { run_state_saver_thread(state); });
  if (!thread) {
    log_line("could not start tovarin-circle-save: " + thread.error());
    return false;
  }
  thread->detach();
  return true;
}

void load_panel_size(WindowState& state) {
  const auto folder = state.window_state_dir.copy();
  if (!folder) return;
  const auto text = read_small_file(*folder / std::string(kPanelFile));
  if (!text) return;
  if (const auto size = parse_panel_json(*text)) state.panel_size.store(*size);
}

void restore_orb_from_circle_json(WindowState& state, platform::Shell& shell, platform::Window& window) {
  // Each early return leaves the orb's state untouched and `restored` empty; the window is then
  // shown without being placed.
  const auto restored = [&]() -> std::optional<LogicalPosition> {
    const auto folder = state.window_state_dir.copy();
    if (!folder) return std::nullopt;
    const auto text = read_small_file(*folder / std::string(kCircleFile));
    if (!text) return std::nullopt;
    const auto stored = parse_circle_json(*text);
    if (!stored) return std::nullopt;
    const LogicalPosition p = stored->pos;
    // A place whose centre is on no screen (a monitor was removed) is dropped.
    const auto screen = screen_frame_containing_point(shell, {p.x + 32, p.y + 32});
    if (!screen) return std::nullopt;
    bool docked = false;
    if (stored->edge) {
      // The stored edge counts only if edge_near finds the same edge for this position on the
      // present screen; otherwise the orb keeps its place undocked.
      const auto found = edge_near(p, *screen);
      docked = found && static_cast<uint8_t>(*found) == *stored->edge;
    }
    {
      // Recorded before set_position, so that the Moved event it causes can be recognised as the
      // program's own placement. The inner block releases the lock before the window is called.
      auto s = state.orb_panel_state.lock();
      s->orb_pos = p;
      s->docked = docked;
      s->edge = stored->edge.value_or(0);
      s->placed_x = p.x;
      s->placed_y = p.y;
      s->placed_at = state.now();
      s->last_placed_at = s->placed_at;
    }
    (void)window.set_position(p);
    return p;
  }();
  (void)window.show();
  // Window managers keep a newly mapped window wholly on screen; a docked orb
  // lies partly past the edge, so its place is given again once it is shown.
  if (restored) (void)window.set_position(*restored);
}

std::optional<std::filesystem::path> application_data_dir(std::string_view identifier, const XdgEnv& env) {
  const auto base = xdg_base_dir(XdgBase::data, env);
  if (!base) return std::nullopt;
  return *base / std::string(identifier);
}

}  // namespace tovarin::window
