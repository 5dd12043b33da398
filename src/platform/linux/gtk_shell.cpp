/*
 * Runs the program's windows on X11, each a GTK toplevel filled by a WebKit view whose page is
 * served from the program's own assets. Messages from a page go through the bridge to the command
 * handler, and answers and events return as scripts queued for the main loop. create() prepares
 * GTK, the bridge and the web context, create_windows() fills the window map, and run() then holds
 * the main loop until exit_now. The callbacks share one Impl through raw pointers, so it must
 * outlive them. Sizes and places are points towards GTK and pixels towards the Window interface's
 * physical types.
 */
#include "platform/linux/gtk_shell.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

// Xlib names a macro Status; the shell interface has a type of that name.
#undef Status

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/linux/asked_frame.h"
#include "platform/linux/automation.h"
#include "platform/linux/caret_rest.h"
#include "platform/linux/gtk_drop_target.h"
#include "platform/linux/move_drag.h"
#include "platform/linux/resize_drag.h"
#include "platform/linux/show_after_load.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/xdg_paths.h"

namespace tovarin::platform::gtk {

namespace {

// NaN and infinity give 0, since lround has no meaningful result for them. Halves round away from
// zero: 2.5 becomes 3 and -2.5 becomes -3.
int32_t round_to_int(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::lround(v));
}

std::string data_home() { return xdg_base_dir(XdgBase::data).value_or("").string(); }

std::string cache_home() { return xdg_base_dir(XdgBase::cache).value_or("").string(); }

// GDK reports monitors in points, so every coordinate is multiplied by the whole-number scale: a
// monitor of 1920 x 1080 points at scale 2 becomes 3840 x 2160 pixels. Sizes are held at 0 or more
// before the cast, as a negative one would wrap to a huge unsigned number.
Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(m, &geometry);
  gdk_monitor_get_workarea(m, &work);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  Monitor out;
  // GDK may know no model for a monitor, and a std::string cannot be made from a null pointer.
  const char* model = gdk_monitor_get_model(m);
  out.name = model != nullptr ? model : "";
  out.position = {geometry.x * scale, geometry.y * scale};
  out.size = {static_cast<uint32_t>(std::max(0, geometry.width * scale)),
              static_cast<uint32_t>(std::max(0, geometry.height * scale))};
  out.work_position = {work.x * scale, work.y * scale};
  out.work_size = {static_cast<uint32_t>(std::max(0, work.width * scale)),
                   static_cast<uint32_t>(std::max(0, work.height * scale))};
  out.scale_factor = scale;
  return out;
}

// Runs `script` in the page's main world; what it answers is not wanted.
void run_script(WebKitWebView* view, const std::string& script) {
  // Length -1 means the text ends at its NUL. With no callback given, an error thrown by the
  // script is not seen here.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

class GtkWindowImpl;

// State shared by the shell, its windows and the GLib callbacks. Only the task queue has a lock;
// the window map, the exit flags and the resize table have none, so work from other threads
// reaches them through enqueue.
struct GtkShell::Impl {
  GtkShell* owner = nullptr;
  AppContext context;
  CommandHandler commands;
  // The thread that ran create(). It is written once there and only read afterwards.
  std::thread::id main_thread;
  std::unique_ptr<Bridge> bridge;
  // Shared by the views of all windows, and with it the page's storage and the handler that serves
  // the page's scheme.
  WebKitWebContext* web_context = nullptr;
  // The transparent comparison lets a string_view label be looked up without building a string.
  std::map<std::string, std::unique_ptr<GtkWindowImpl>, std::less<>> windows;

  // Guards queue and drain_scheduled together, so a task cannot be added between the emptying of
  // the queue and the clearing of the flag and then be left without a drain.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  // True while a drain waits in the main loop; a burst of tasks then shares one source.
  bool drain_scheduled = false;

  std::function<void(const RunEvent&)> on_run_event;
  int exit_code = 0;
  // Set once and not cleared: later exit requests return at once, and an ending web process is no
  // longer reloaded.
  bool exiting = false;
  // gtk_main_quit may only be called while a main loop runs, and an exit can be asked for before
  // that, from the Ready event.
  bool loop_running = false;

  // X11 focus hand-back: the last active window that was not ours.
  Atom net_active_window = None;
  ::Window last_other_active = None;

  // Windows whose edges the pointer is resizing, until when the page's own
  // resize commands are refused: during the drag and a moment after it, while
  // the page's last frames, reckoned from its lagging coordinates, arrive.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> pointer_resizes;
  // Counted from the end of the drag: one that ends at 1000 ms has the page's resize commands
  // refused until 1400 ms.
  static constexpr std::chrono::milliseconds kPageResizeQuiet{400};

  void start_resize_drag(const std::string& label, const std::string& direction, Reply reply);
  bool page_resize_refused(const std::string& label) const;
  void enqueue(std::function<void()> task);
  static gboolean drain(gpointer data);
  void deliver_run_event(RunEvent event);
  // Runs `script` in the page of window `label`, if it is there.
  void evaluate_in(std::string_view label, const std::string& script);
  // Ends the run with `code`, saying why in one log line.
  void exit_now(int code, std::string_view reason);
  void handle_exit_request(std::optional<int> code, std::string_view reason);
  bool is_our_xid(::Window xid) const;
  // The callback receives only the data pointer, so the signal number is part of its type. GLib
  // calls it from the main loop rather than inside the signal handler, so logging and allocating
  // are allowed.
  template <int Signal>
  static gboolean on_signal(gpointer data) {
    static_cast<Impl*>(data)->exit_now(0, std::string("signal SIG") + sigabbrev_np(Signal));
    // The source stays installed, so a second signal also lands here instead of killing the
    // process; exit_now ignores it once the exit has begun.
    return G_SOURCE_CONTINUE;
  }
  void track_active_window();
};

// One window and its web view. The signal handlers get this object as a raw pointer, and the GTK
// members are null until create() has run, so no other method that uses them may be called before
// it.
class GtkWindowImpl : public Window {
 public:
  GtkWindowImpl(GtkShell::Impl& shell, const WindowConfig& config)
      : shell_(shell), config_(config), asked_frame_(real_clock()) {}
  ~GtkWindowImpl() override {
    // The waiting idle callback holds this object's address and must not run after it is gone.
    if (again_source_ != 0) g_source_remove(again_source_);
  }

  Status create();

  const std::string& label() const override { return config_.label; }

  Result<PhysicalPosition> outer_position() const override {
    // While a place asked for is still held by asked_frame_, it is the answer, because GTK's own
    // figure can lag behind the request.
    if (const auto asked = asked_frame_.position()) return *asked;
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_, &x, &y);
    const int s = scale();
    return PhysicalPosition{x * s, y * s};
  }
  Result<PhysicalSize> outer_size() const override {
    const int s = scale();
    if (const auto asked = asked_frame_.size()) {
      // Rounded before scaling, just as resize_to rounds the size it gives GTK: a width of 300.4
      // points at scale 2 answers 600 pixels, not 601.
      return PhysicalSize{static_cast<uint32_t>(round_to_int(asked->width) * s),
                          static_cast<uint32_t>(round_to_int(asked->height) * s)};
    }
    int w = 0;
    int h = 0;
    gtk_window_get_size(window_, &w, &h);
    return PhysicalSize{static_cast<uint32_t>(std::max(0, w * s)), static_cast<uint32_t>(std::max(0, h * s))};
  }
  Result<double> scale_factor() const override { return static_cast<double>(scale()); }
  Result<std::optional<Monitor>> current_monitor() const override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* m = nullptr;
    // There is no GDK window until the widget is realized; until then the monitor is looked up
    // from the window's position.
    if (gdk_window != nullptr) {
      m = gdk_display_get_monitor_at_window(display, gdk_window);
    } else {
      int x = 0;
      int y = 0;
      gtk_window_get_position(window_, &x, &y);
      m = gdk_display_get_monitor_at_point(display, x, y);
    }
    // No monitor found is an empty answer, not an error.
    if (m == nullptr) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_of(m)};
  }
  bool is_visible() const override { return first_show_->wanted_visible(); }

  Status set_size(LogicalSize size) override {
    // The comparisons are negated so that NaN, which fails every comparison, is refused too.
    // Infinity passes them and needs its own test.
    if (!(size.width >= 1) || !(size.height >= 1) || !std::isfinite(size.width) || !std::isfinite(size.height)) {
      return std::unexpected("invalid window size");
    }
    // The retry in on_ask_again calls resize_to without size_asked, so only a size asked for from
    // outside is recorded as a new request.
    resize_to(size);
    asked_frame_.size_asked(size);
    return {};
  }
  Status set_position(LogicalPosition p) override {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::unexpected("invalid window position");
    move_to(round_to_int(p.x), round_to_int(p.y));
    return {};
  }
  Status set_position_px(PhysicalPosition p) override {
    const int s = scale();
    // Whole-number division drops the remainder: 101 pixels at scale 2 become 50 points, and
    // move_to then records 100 pixels as the place asked for.
    move_to(p.x / s, p.y / s);
    return {};
  }
  Status set_min_size(std::optional<LogicalSize> size) override {
    // An empty value lifts the limit. While the window is not resizable the limits are only
    // stored; they count again once set_resizable(true) rebuilds the hints.
    min_ = size;
    apply_geometry_hints();
    return {};
  }
  Status set_max_size(std::optional<LogicalSize> size) override {
    max_ = size;
    apply_geometry_hints();
    return {};
  }
  Status set_resizable(bool resizable) override {
    if (resizable_ != resizable) {
      resizable_ = resizable;
      // The user may have resized the window since the program last did. The current size is taken
      // over before the hints pin the window to requested_; otherwise locking it would snap it
      // back to the older size.
      if (!resizable) {
        int w = 0;
        int h = 0;
        gtk_window_get_size(window_, &w, &h);
        requested_ = {w, h};
      }
      apply_geometry_hints();
    }
    return {};
  }

  Status show() override {
    first_show_->show();
    return {};
  }
  Status hide() override {
    first_show_->hide();
    return {};
  }
  Status set_focus() override {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    guint32 time = GDK_CURRENT_TIME;
    // The server's present time marks the request as fresh user activity; window managers that
    // guard against stolen focus may ignore one that carries only the current-time placeholder.
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(window_, time);
    return {};
  }
  Status release_focus() override;

  PanelHints panel_hints() const override { return hints_; }
  Status apply_panel_hints(const PanelHints& hints) override {
    gtk_window_set_keep_above(window_, hints.keep_above);
    if (hints.sticky) {
      gtk_window_stick(window_);
    } else {
      gtk_window_unstick(window_);
    }
    gtk_window_set_skip_taskbar_hint(window_, hints.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, hints.skip_pager);
    gtk_window_set_focus_on_map(window_, hints.focus_on_map);
    // Window managers read the type when the window is mapped; it is decided
    // once, before the window is first shown.
    if (hints.utility != hints_.utility && !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
      gtk_window_set_type_hint(window_, hints.utility ? GDK_WINDOW_TYPE_HINT_UTILITY : GDK_WINDOW_TYPE_HINT_NORMAL);
    }
    hints_ = hints;
    return {};
  }

  void set_event_handler(std::function<void(const WindowEvent&)> handler) override {
    // Events that come before a handler is set are dropped by deliver(), and on_delete treats a
    // window without a handler as a request to end the application.
    handler_ = std::move(handler);
  }

  // Bridge operations.
  // Hands the press in progress to the window manager as a move; answers
  // once the move has ended.
  void start_dragging(Reply reply) {
    if (!press_) {
      reply(std::unexpected("no pointer press to drag with"));
      return;
    }
    // The press is copied and then cleared before the move begins. The window manager takes the
    // pointer over, so the release may not reach on_button, and a press left here could start
    // another drag with no button held.
    const PointerPress press = *press_;
    press_.reset();
    begin_move_drag(window_, GTK_WIDGET(view_), press, [reply = std::move(reply)] { reply(Record(nullptr)); });
  }
  // The press in progress, if any; a resize drag follows it while the page
  // keeps getting its events.
  const std::optional<PointerPress>& press() const { return press_; }

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  ::Window xid() const {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    return w != nullptr && GDK_IS_X11_WINDOW(w) ? gdk_x11_window_get_xid(w) : None;
  }

 private:
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

  // The hints are renewed before the resize: for a window that is not resizable they pin it to
  // requested_, and with the old size still in them GTK would hold the window there.
  void resize_to(LogicalSize size) {
    requested_ = {round_to_int(size.width), round_to_int(size.height)};
    apply_geometry_hints();
    gtk_window_resize(window_, requested_.first, requested_.second);
  }

  // Asked from inside the configure handler, the size would be undone by the
  // toolkit's own handling of that same notice, which runs after ours (the
  // window then settles on its old size, bounded by its minimum); it is asked
  // for again once the toolkit is idle. The toolkit sends a size to the window
  // manager only when it differs from the one it asked for last, and the
  // contradicted size is that one, so the X window itself is asked as well.
  void ask_size_again(LogicalSize size) {
    // Only the latest size is kept, and one idle callback serves however many contradictions
    // arrive before it runs.
    again_size_ = size;
    if (again_source_ == 0) again_source_ = g_idle_add(&GtkWindowImpl::on_ask_again, this);
  }
  static gboolean on_ask_again(gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // Cleared first, so the destructor does not remove a finished source and a new contradiction
    // can schedule another try.
    self->again_source_ = 0;
    if (const auto size = std::exchange(self->again_size_, std::nullopt)) {
      self->resize_to(*size);
      if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(self->window_)))
        gdk_window_resize(gdk_window, self->requested_.first, self->requested_.second);
    }
    return G_SOURCE_REMOVE;
  }

  // GTK places windows in whole points; the place asked for is answered in
  // pixels as the window will have it.
  void move_to(int x, int y) {
    gtk_window_move(window_, x, y);
    // The toolkit counts a shown window as mapped before the X server has
    // mapped it; until the map arrives, the place is the one to ask again.
    if (!map_arrived_) unmapped_position_ = {x, y};
    const int s = scale();
    asked_frame_.position_asked({x * s, y * s});
  }

  // GTK keeps the window resizable for the program's own size changes; what
  // the user may do through the window manager is told by the size hints.
  void apply_geometry_hints() {
    // Only the fields named in the mask count. A mask of 0, for a resizable window with neither
    // limit set, removes earlier hints.
    GdkGeometry geometry{};
    int mask = 0;
    if (!resizable_) {
      // Equal minimum and maximum leave the user nothing to resize, while resize_to can still
      // change the size by moving both.
      geometry.min_width = geometry.max_width = requested_.first;
      geometry.min_height = geometry.max_height = requested_.second;
      mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else {
      if (min_) {
        geometry.min_width = round_to_int(min_->width);
        geometry.min_height = round_to_int(min_->height);
        mask |= GDK_HINT_MIN_SIZE;
      }
      if (max_) {
        geometry.max_width = round_to_int(max_->width);
        geometry.max_height = round_to_int(max_->height);
        mask |= GDK_HINT_MAX_SIZE;
      }
    }
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
  }

  void deliver(const WindowEvent& event) {
    if (handler_) handler_(event);
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);

  GtkShell::Impl& shell_;
  WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void(const WindowEvent&)> handler_;
  PanelHints hints_;
  bool resizable_ = true;
  // The last size asked for, in whole points, or the size the window had when it was made not
  // resizable. The hints of a fixed window are built from it.
  std::pair<int, int> requested_{0, 0};
  std::optional<LogicalSize> min_;
  std::optional<LogicalSize> max_;
  // The last frame GTK reported, in pixels. Both start empty, so the first configure event counts
  // as a move and as a resize.
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
  // Held from a button press in the page to the next release, or until a move drag takes it.
  std::optional<PointerPress> press_;
  std::unique_ptr<ShowAfterLoad> first_show_;
  std::unique_ptr<CaretRest> caret_rest_;
  AskedFrame asked_frame_;
  std::optional<LogicalSize> again_size_;
  guint again_source_ = 0;
  // The place asked for while the window was not mapped, in points.
  std::optional<std::pair<int, int>> unmapped_position_;
  bool map_arrived_ = false;
};

Status GtkWindowImpl::create() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Takes a reference of this object's own, so window_ does not hang on the reference GTK keeps
  // for its toplevels.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_deletable(window_, true);
  // Must be set before apply_geometry_hints: a window configured as not resizable is pinned to
  // this size, which would otherwise still be 0 x 0.
  requested_ = {round_to_int(config_.width), round_to_int(config_.height)};
  gtk_window_set_default_size(window_, requested_.first, requested_.second);
  gtk_window_resize(window_, requested_.first, requested_.second);
  resizable_ = config_.resizable;
  apply_geometry_hints();
  if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(window_, config_.always_on_top);
  gtk_window_set_keep_below(window_, config_.always_on_bottom);
  if (config_.visible_on_all_workspaces) {
    gtk_window_stick(window_);
    hints_.sticky = true;
  }
  hints_.keep_above = config_.always_on_top;

  // The visual with an alpha channel has to be chosen before the window is realized. A screen
  // without one keeps the default visual. Marking the window app-paintable stops GTK from filling
  // in the theme's background.
  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), true);
  }
  if (shell_.context.icon) {
    const Icon& icon = *shell_.context.icon;
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // Eight bits for each of four channels, so a row takes width * 4 bytes: 128 for an icon 32
    // pixels wide. The window keeps its own reference to the image, so both local ones are
    // released below.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, true, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive while nobody listens.
  g_signal_connect(content, "script-message-received::tovarin", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "tovarin");
  const std::string script = shell_.bridge->bridge_script(config_.label);
  // Injected at document start, so the bridge is there before the page's own scripts run, and into
  // the top frame only, so embedded frames do not get it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  // The context and the content manager can be given only while the view is being built, hence the
  // general constructor. The view then holds its own reference to the content manager.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context,
                                       "user-content-manager", content, "is-controlled-by-automation",
                                       automation_requested(), nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, false);
  webkit_settings_set_enable_developer_extras(settings, false);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, false);
  // One small page with no 3D or video: composited layers buy nothing, and on
  // software GL (virtual machines, laptops without a working driver) every
  // caret blink would cost a GL frame; painted directly it costs a few pixels.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The view paints its own background, so a transparent window needs a clear one here as well.
  if (config_.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // Connected to the view rather than the window, since the view covers the window and gets the
  // pointer events first.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button), this);
  caret_rest_ = std::make_unique<CaretRest>(view_);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // The window's signals are connected before it can be shown, so the first configure and map
  // events are not missed.
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(on_unmap), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  if (config_.drag_drop) {
    install_drop_target(GTK_WIDGET(window_), GTK_WIDGET(view_), [this](const WindowEvent& event) { deliver(event); });
  }

  const std::string uri = std::string(kPageScheme) + "://localhost/" + config_.url;
  // Made before the load starts, as it is handed the view whose page is about to load. show(),
  // hide() and is_visible() go through it, so they need a window whose create() has run.
  first_show_ = std::make_unique<ShowAfterLoad>(GTK_WIDGET(window_), view_);
  webkit_web_view_load_uri(view_, uri.c_str());
  if (config_.visible) first_show_->show();
  return {};
}

// Gives the keyboard back to the last active window of another program by asking the window
// manager to activate it. Nothing is sent, and the call still succeeds, when this window is not
// active or no other window has been seen active yet.
Status GtkWindowImpl::release_focus() {
  if (!gtk_window_is_active(window_)) return {};
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window) || shell_.last_other_active == None) return {};
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
  XEvent event{};
  event.xclient.type = ClientMessage;
  // The event names the window to be activated; this window goes into the third data field as the
  // one active now.
  event.xclient.window = shell_.last_other_active;
  event.xclient.message_type = shell_.net_active_window;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: window managers honour it without focus-stealing checks
  event.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(gdk_window));
  event.xclient.data.l[2] = static_cast<long>(gdk_x11_window_get_xid(gdk_window));
  // The request goes to the root window with both substructure masks, which is how a window
  // manager receives such messages. Xlib buffers what it sends, so the flush makes it leave now.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return {};
}

// A window manager may keep a newly mapped window wholly on screen, moving it
// off the place asked for before the map (an orb, docked or not, may lie partly
// beyond the screen's edge); asked again once the window is mapped, the place
// stands, and the manager's moves until then are not reported as the user's.
// The toolkit does not send a place it asked for already, so the X window
// itself is moved.
gboolean GtkWindowImpl::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // From here on move_to no longer keeps places for a later map; on_unmap turns that on again.
  self->map_arrived_ = true;
  std::optional<PhysicalPosition> asked_again;
  // Taken out as it is read, so each map asks at most once for a place, and a later map without a
  // new request leaves the window where it is.
  if (const auto position = std::exchange(self->unmapped_position_, std::nullopt)) {
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(self->window_))) {
      gdk_window_move(gdk_window, position->first, position->second);
      const int s = self->scale();
      asked_again = PhysicalPosition{position->first * s, position->second * s};
      self->asked_frame_.position_asked(*asked_again);
    }
  }
  // Told on every map, with an empty place when there was none to ask for again.
  self->asked_frame_.mapped(asked_again);
  return FALSE;
}

gboolean GtkWindowImpl::on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWindowImpl*>(data)->map_arrived_ = false;
  return FALSE;
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  const int s = self->scale();
  const PhysicalPosition position{event->x * s, event->y * s};
  const PhysicalSize size{static_cast<uint32_t>(std::max(0, event->width * s)),
                          static_cast<uint32_t>(std::max(0, event->height * s))};
  // The report is stored below even when it is held back from the handler, so the same frame
  // reported twice is not handled twice. At scale 2 an event at x = 100 is compared and stored as
  // 200.
  const bool moved = self->last_position_ != position;
  const bool resized = self->last_size_ != size;
  self->last_position_ = position;
  self->last_size_ = size;
  // A size that contradicts the one just asked for is an earlier frame still
  // in flight: the size is asked for again and the report kept from the logic.
  if (resized) {
    // Compared in points, the unit the size was asked in, so the scale plays no part.
    const LogicalSize points{static_cast<double>(event->width), static_cast<double>(event->height)};
    if (const auto again = self->asked_frame_.resized_reported(points)) {
      self->ask_size_again(*again);
    } else {
      self->deliver({.kind = WindowEventKind::Resized, .size = size});
    }
  }
  if (moved) {
    const bool placing = self->asked_frame_.placing(position);
    self->asked_frame_.moved_reported();
    if (!placing) self->deliver({.kind = WindowEventKind::Moved, .position = position});
  }
  // False lets GTK's own handling of the event run after this one; it needs the new size to lay
  // out the window.
  return false;
}

gboolean GtkWindowImpl::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // Connected to both focus signals; the event itself tells gain from loss.
  self->deliver({.kind = WindowEventKind::Focused, .focused = event->in != 0});
  return false;
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // The window is never destroyed here. Its handler decides what a close
  // means; without one it asks to end the application, which the run-event
  // handler may refuse.
  if (self->handler_) {
    self->deliver({.kind = WindowEventKind::CloseRequested});
  } else {
    self->shell_.handle_exit_request(std::nullopt, "its window was closed");
  }
  // True stops GTK's default answer to a close, which would destroy the window under window_.
  return true;
}

gboolean GtkWindowImpl::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // A double click also brings a GDK_2BUTTON_PRESS event, which matches neither branch, so the
  // plain press before it stays recorded. Root coordinates and the event time are kept for the
  // drag that may follow.
  if (event->type == GDK_BUTTON_PRESS) {
    self->press_ = PointerPress{event->button, event->x_root, event->y_root, event->time};
  } else if (event->type == GDK_BUTTON_RELEASE) {
    self->press_.reset();
  }
  return false;  // the page gets every click
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // Returning true means the decision has been made here; false leaves it to WebKit. Links and
  // scripts that want a window of their own are refused without a log line.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // The program's own scheme is left to WebKit, which by default goes on with the load.
  if (uri != nullptr && Bridge::uri_has_scheme(uri, self->shell_.bridge->scheme())) return false;
  // The page opens links through the program's opener; nothing else may
  // replace it. The address itself may carry secrets and is not logged.
  log_line("refused a navigation away from the application's page");
  webkit_policy_decision_ignore(decision);
  return true;
}

gboolean GtkWindowImpl::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                        gpointer) {
  // Editing menus (cut, copy, paste) in text fields and selections stay; the
  // browser's page menu (reload, back) has no place in the application.
  const guint context = webkit_hit_test_result_get_context(hit);
  const bool editable = (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE) != 0;
  const bool selection = (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION) != 0;
  // True suppresses the menu. A right click on selected text outside a field has selection set, so
  // it returns false and the menu opens.
  return !(editable || selection);
}

void GtkWindowImpl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // A process ended through the API was ended on purpose, and during the exit a fresh page would
  // serve nobody.
  if (self->shell_.exiting || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  log_line("the page's web process ended; reloading the page");
  webkit_web_view_reload(view);
}

void GtkWindowImpl::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  GtkShell::Impl& shell = self->shell_;
  // The message's value and its context are the engine's for this turn of
  // the main loop only: its text is copied out, and the answer, however late,
  // goes back as a script that settles the call by its id.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  std::string message;
  // A value that is not a string leaves the message empty, and the bridge still receives it.
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = text != nullptr ? text : "";
    g_free(text);
  }
  const char* uri = webkit_web_view_get_uri(self->view_);
  const std::string page_uri = uri != nullptr ? uri : "";
  // The answer carries the window's label, not its address: it may come late or from another
  // thread, so it is queued and evaluate_in looks the window up again. If the window has gone, the
  // script is dropped.
  shell.bridge->handle_message(message, page_uri, self->config_.label,
                               [&shell, label = self->config_.label](std::string script) {
                                 shell.enqueue([&shell, label, script = std::move(script)] {
                                   shell.evaluate_in(label, script);
                                 });
                               });
}

// ---- shell ----

void GtkShell::Impl::start_resize_drag(const std::string& label, const std::string& direction, Reply reply) {
  // The page is answered as soon as the press and direction are found good, then panel_frame is
  // asked for the starting rectangle, and follow_resize_drag turns pointer movement into
  // resize_panel commands. Once the table entry below is set, each way out must call ended, or the
  // page's own resizes would stay refused.
  const auto found = windows.find(label);
  if (found == windows.end()) {
    reply(std::unexpected("window " + label + " missing"));
    return;
  }
  const auto press = found->second->press();
  if (!press) {
    reply(std::unexpected("no pointer press to resize with"));
    return;
  }
  // A trial with an empty rectangle and no movement, made only to learn whether the direction is
  // known before anything is changed.
  if (!frame_after_drag({}, direction, 0, 0)) {
    reply(std::unexpected("bad direction"));
    return;
  }
  // Refuses the page's resizes with no time limit until ended replaces it. It is set before the
  // reply, so a command the page sends on hearing the answer is refused already.
  pointer_resizes[label] = std::chrono::steady_clock::time_point::max();
  reply(Record(nullptr));
  const auto ended = [this, label] { pointer_resizes[label] = std::chrono::steady_clock::now() + kPageResizeQuiet; };
  // The frame at the press; sizes asked since are answered by the window.
  commands("panel_frame", Json::object(), label, [this, label, direction, press = *press, ended](CallResult frame) {
    // Queued so that the window lookup and the GTK calls run on the main thread, whichever thread
    // the command answers on. The window is looked up again, as it may have gone in the meantime.
    enqueue([this, label, direction, press, ended, frame = std::move(frame)] {
      const auto found = windows.find(label);
      // Empty when the command failed, the answer is not an object, or the key is missing or not a
      // number; any one of these gives up the drag.
      const auto number = [&](const char* key) -> std::optional<double> {
        if (!frame || !frame->is_object() || !frame->contains(key) || !frame->at(key).is_number()) return {};
        return frame->at(key).get<double>();
      };
      const auto x = number("x"), y = number("y"), w = number("w"), h = number("h");
      if (found == windows.end() || !x || !y || !w || !h) {
        ended();
        return;
      }
      const auto ask = [this, label, direction](const PanelRect& r) {
        Json args{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}, {"direction", direction}};
        // Goes straight to the command handler. The refusal of page resizes sits in the bridge's
        // callback, so it does not stop the drag's own commands.
        commands("resize_panel", std::move(args), label, [](CallResult) {});
      };
      follow_resize_drag(GTK_WIDGET(found->second->view()), press, PanelRect{*x, *y, *w, *h}, direction, ask,
                         ended);
    });
  });
}

bool GtkShell::Impl::page_resize_refused(const std::string& label) const {
  const auto found = pointer_resizes.find(label);
  // Entries stay in the table after a drag; the comparison with the clock is what ends the
  // refusal. A label without an entry is not refused.
  return found != pointer_resizes.end() && std::chrono::steady_clock::now() < found->second;
}

void GtkShell::Impl::enqueue(std::function<void()> task) {
  std::lock_guard lock(queue_mutex);
  queue.push_back(std::move(task));
  if (!drain_scheduled) {
    drain_scheduled = true;
    // Runs at default priority rather than idle priority, so queued answers and events need not
    // wait until redrawing is done. GLib allows sources to be added from any thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, this, nullptr);
  }
}

gboolean GtkShell::Impl::drain(gpointer data) {
  auto* self = static_cast<Impl*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->queue_mutex);
    // The tasks are taken out under the lock and run without it, so a task may call enqueue
    // without deadlock. What it adds goes to a new drain, after the rest of this batch.
    batch.swap(self->queue);
    self->drain_scheduled = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

void GtkShell::Impl::evaluate_in(std::string_view label, const std::string& script) {
  const auto found = windows.find(label);
  if (found != windows.end()) run_script(found->second->view(), script);
}

void GtkShell::Impl::deliver_run_event(RunEvent event) {
  if (on_run_event) on_run_event(event);
}

void GtkShell::Impl::exit_now(int code, std::string_view reason) {
  // The flag is set before the Exit event is delivered, so a handler that asks for an exit again
  // ends here and the event is sent once.
  if (exiting) return;
  exiting = true;
  log_line("exiting with status " + std::to_string(code) + ": " + std::string(reason));
  exit_code = code;
  deliver_run_event({.kind = RunEventKind::Exit});
  // Without a running loop there is nothing to quit; run() sees exiting after the Ready event and
  // does not start one.
  if (loop_running) gtk_main_quit();
}

void GtkShell::Impl::handle_exit_request(std::optional<int> code, std::string_view reason) {
  if (exiting) return;
  bool prevented = false;
  // The closure refers to a local variable, so a handler may call prevent_exit only while it is
  // handling the event, not later.
  deliver_run_event({.kind = RunEventKind::ExitRequested, .exit_code = code, .prevent_exit = [&] { prevented = true; }});
  // A request without a code ends with status 0. Signals do not come this way: they call exit_now
  // directly and cannot be refused.
  if (!prevented) exit_now(code.value_or(0), reason);
}

bool GtkShell::Impl::is_our_xid(::Window xid) const {
  for (const auto& [label, w] : windows) {
    if (w->xid() == xid) return true;
  }
  return false;
}

void GtkShell::Impl::track_active_window() {
  GdkDisplay* display = gdk_display_get_default();
  // On a display that is not X11 the atom and last_other_active stay None, and release_focus then
  // sends nothing.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  net_active_window = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
  GdkWindow* root = gdk_get_default_root_window();
  // Setting the events replaces the whole mask, so the bits already chosen for the root window are
  // read and kept.
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(
      root,
      [](GdkXEvent* xevent, GdkEvent*, gpointer data) -> GdkFilterReturn {
        auto* self = static_cast<Impl*>(data);
        auto* ev = static_cast<XEvent*>(xevent);
        // The filter sees raw X events before GDK does. It only watches: every path returns
        // CONTINUE, so GDK still handles each one.
        if (ev->type != PropertyNotify || ev->xproperty.atom != self->net_active_window) return GDK_FILTER_CONTINUE;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* prop = nullptr;
        if (XGetWindowProperty(ev->xproperty.display, ev->xproperty.window, self->net_active_window, 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &after, &prop) == Success &&
            prop != nullptr) {
          if (count == 1 && format == 32) {
            // Xlib hands over 32-bit items as an array of long, whatever the width of long, and a
            // ::Window is an unsigned long, so the cast reads one whole item.
            const ::Window active = *reinterpret_cast<::Window*>(prop);
            // No active window, or one of our own, leaves the remembered one in place; it is still
            // known when our window has taken the focus and wants to give it back.
            if (active != None && !self->is_our_xid(active)) self->last_other_active = active;
          }
          XFree(prop);
        }
        return GDK_FILTER_CONTINUE;
      },
      this);
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

// Defined here because deleting the Impl needs its full type, which this file holds.
GtkShell::~GtkShell() = default;

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(const AppContext& context,
                                                                      CommandHandler commands) {
  // Window placement, stacking and the global input the program relies on
  // exist on X11 (and XWayland), not in a Wayland session's own protocol.
  gdk_set_allowed_backends("x11");
  // The backend choice above must come before GTK opens the display in gtk_init_check, which
  // reports a missing display instead of ending the process.
  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the X11 display");
  gdk_set_program_class(context.product_name.c_str());

  auto impl = std::make_unique<Impl>();
  impl->context = context;
  impl->commands = std::move(commands);
  impl->main_thread = std::this_thread::get_id();
  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(impl)));
  // The Impl sits on the heap and keeps its address when the unique_ptr holding the shell is moved
  // out, so the callbacks below may keep this reference for as long as the shell lives.
  Impl& self = *shell->impl_;

  if (context.icon) {
    const Icon& icon = *context.icon;
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, true, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    // Used for windows that set no icon of their own, dialogs among them.
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }

  ShellOperations operations;
  operations.start_dragging = [&self](const std::string& label, Reply reply) {
    const auto found = self.windows.find(label);
    if (found == self.windows.end()) {
      reply(std::unexpected("window " + label + " missing"));
      return;
    }
    found->second->start_dragging(std::move(reply));
  };
  operations.start_resize_dragging = [&self](const std::string& label, const std::string& direction, Reply reply) {
    self.start_resize_drag(label, direction, std::move(reply));
  };
  self.bridge = std::make_unique<Bridge>(
      kPageScheme, make_bridge_token(), context.grants,
      [&self](std::string command, Json args, std::string window, Reply reply) {
        // Only resize commands that come from the page pass here, so during a pointer drag they
        // are turned away while the drag's own go through.
        if (command == "resize_panel" && self.page_resize_refused(window)) {
          reply(std::unexpected("the pointer is resizing the window"));
          return;
        }
        self.commands(std::move(command), std::move(args), std::move(window), std::move(reply));
      },
      std::move(operations));

  // The page keeps its sign-in and chats in web storage: give it a private
  // folder of the application's own.
  std::string data_dir = data_home();
  std::string cache_dir = cache_home();
  WebKitWebsiteDataManager* data = nullptr;
  // Kept storage needs both folders. If either base is unknown, or a folder cannot be made, the
  // page gets storage that ends with the run.
  if (!data_dir.empty() && !cache_dir.empty()) {
    data_dir += "/" + context.identifier + "/webview";
    cache_dir += "/" + context.identifier + "/webview";
    if (!make_private_dirs(data_dir) || !make_private_dirs(cache_dir)) {
      log_line("web view storage folder cannot be created; the page keeps nothing between runs");
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                             cache_dir.c_str(), nullptr);
    }
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  self.web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(self.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(self.web_context);
  // Counting as secure gives the page the web features that browsers keep for secure origins; the
  // next call lets requests to the scheme take part in cross-origin checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_web_context_register_uri_scheme(
      self.web_context, kPageScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto asset = impl->context.assets.load(path != nullptr ? path : "");
        GInputStream* stream = nullptr;
        WebKitURISchemeResponse* response = nullptr;
        if (asset) {
          // The bytes are copied, because WebKit reads the stream after this callback has returned
          // and the asset is gone by then.
          GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
          stream = g_memory_input_stream_new_from_bytes(bytes);
          g_bytes_unref(bytes);
          response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
          webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
          webkit_uri_scheme_response_set_status(response, 200, "OK");
        } else {
          // An unknown path still gets a full response, an empty body with status 404, so the
          // request does not stay open.
          stream = g_memory_input_stream_new();
          response = webkit_uri_scheme_response_new(stream, 0);
          webkit_uri_scheme_response_set_content_type(response, "text/plain");
          webkit_uri_scheme_response_set_status(response, 404, "Not Found");
        }
        webkit_uri_scheme_request_finish_with_response(request, response);
        // The request keeps what it needs, so the references made in this callback are given up.
        g_object_unref(response);
        g_object_unref(stream);
      },
      &self, nullptr);

  allow_automation(self.web_context, [&self]() -> WebKitWebView* {
    // Looked up at each call, since no window exists yet while create() runs.
    auto main = self.windows.find("main");
    return main != self.windows.end() ? main->second->view() : nullptr;
  });

  self.track_active_window();

  // SIGTERM, SIGHUP and SIGINT end the application through its normal exit
  // path, so recordings are closed and window state is saved.
  g_unix_signal_add(SIGTERM, &Impl::on_signal<SIGTERM>, &self);
  g_unix_signal_add(SIGHUP, &Impl::on_signal<SIGHUP>, &self);
  g_unix_signal_add(SIGINT, &Impl::on_signal<SIGINT>, &self);
  return shell;
}

Status GtkShell::create_windows() {
  for (const auto& config : impl_->context.windows) {
    auto window = std::make_unique<GtkWindowImpl>(*impl_, config);
    // A window enters the map only after it was made. The first failure stops the loop and is
    // returned, with the windows made before it left in the map.
    if (auto made = window->create(); !made) return made;
    impl_->windows[config.label] = std::move(window);
  }
  return {};
}

std::expected<int, std::string> GtkShell::run(const std::function<Status()>& setup,
                                              std::function<void(const RunEvent&)> on_run_event) {
  // A failed setup returns its error before the loop starts. The event handler is stored only
  // afterwards, so run events raised during setup go undelivered.
  if (auto done = setup(); !done) return std::unexpected(done.error());
  impl_->on_run_event = std::move(on_run_event);
  impl_->deliver_run_event({.kind = RunEventKind::Ready});
  // The Ready handler may already have ended the run; entering gtk_main then would leave a loop
  // that nothing quits, as exit_now acts once.
  if (!impl_->exiting) {
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
  }
  return impl_->exit_code;
}

void GtkShell::run_on_main_thread(std::function<void()> task) {
  // On the main thread the task runs at once, ahead of tasks already queued; from other threads it
  // waits its turn.
  if (on_main_thread()) {
    task();
    return;
  }
  impl_->enqueue(std::move(task));
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

void GtkShell::emit(std::string_view event, const Record& payload) {
  // Always through the queue, also from the main thread: events reach the
  // page in the order of the emit calls across every thread.
  std::string script = impl_->bridge->event_script(event, payload);
  // The script is built on the calling thread, and the windows are visited on the main thread, so
  // the event reaches those that exist when the task runs.
  impl_->enqueue([impl = impl_.get(), script = std::move(script)] {
    for (const auto& [label, window] : impl->windows) run_script(window->view(), script);
  });
}

GtkWindow* GtkShell::gtk_window(std::string_view label) const {
  // An unknown label gives null. The window stays owned by the map, so the caller must not free
  // it.
  const auto found = impl_->windows.find(label);
  return found == impl_->windows.end() ? nullptr : found->second->gtk_window();
}

Window* GtkShell::window(std::string_view label) {
  const auto found = impl_->windows.find(label);
  return found == impl_->windows.end() ? nullptr : found->second.get();
}

bool GtkShell::is_active() const {
  // True if the keyboard is in one of the shell's windows; a dialog of the program is not counted,
  // as it is not in the map.
  for (const auto& [label, window] : impl_->windows) {
    if (gtk_window_is_active(window->gtk_window())) return true;
  }
  return false;
}

Result<std::vector<Monitor>> GtkShell::available_monitors() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected("no display");
  std::vector<Monitor> out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    // GDK can answer null for an index, for instance when a monitor has just been unplugged; such
    // an entry is skipped.
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(m));
  }
  return out;
}

Result<std::optional<Monitor>> GtkShell::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected("no display");
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // Without a monitor marked primary (a bare X server), the first one is.
  if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  // With no monitor at all the answer is empty but not an error; the error is kept for a missing
  // display.
  if (m == nullptr) return std::optional<Monitor>{};
  return std::optional<Monitor>{monitor_of(m)};
}

void GtkShell::request_exit(int code, std::string reason) {
  // Queued even from the main thread, so the caller finishes its own work first. The ExitRequested
  // handler can still refuse this exit.
  impl_->enqueue([impl = impl_.get(), code, reason = std::move(reason)] { impl->handle_exit_request(code, reason); });
}

}  // namespace tovarin::platform::gtk
