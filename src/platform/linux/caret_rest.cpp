#include "platform/linux/caret_rest.h"

#include <algorithm>
#include <climits>
#include <initializer_list>

namespace tovarin::platform::gtk {

namespace {

// A world of its own: the page's scripts never see these functions.
constexpr const char* kWorld = "tovarin-caret-rest";

// Whether an input method is composing text: a selection taken away then
// would end the composition.
constexpr const char* kCompositionWatch = R"js(globalThis.composing = false;
addEventListener("compositionstart", () => { globalThis.composing = true; }, true);
addEventListener("compositionend", () => { globalThis.composing = false; }, true);)js";

// Takes the focused field's selection away and keeps what is needed to put it
// back. Fields with no caret position to put back (e-mail, number) answer
// false and keep blinking, as does a field in the middle of a composition.
constexpr const char* kTakeSelection = R"js((() => {
  const field = document.activeElement;
  if (!field || typeof field.selectionStart !== "number" || globalThis.composing) return false;
  const { selectionStart: start, selectionEnd: end, selectionDirection: direction } = field;
  const putBack = () => {
    removeEventListener("keydown", putBack, true);
    // Unless the user has put a selection somewhere since.
    if (document.activeElement === field && getSelection().rangeCount === 0) {
      field.setSelectionRange(start, end, direction);
    }
  };
  addEventListener("keydown", putBack, true);
  globalThis.putCaretBack = putBack;
  getSelection().removeAllRanges();
  return true;
})())js";

// After a frame that drew the field without its caret and the lengthened
// blink time has reached the page.
constexpr const char* kPutBack =
    "requestAnimationFrame(() => requestAnimationFrame(() => globalThis.putCaretBack?.()));";

constexpr const char* kBlinkTime = "gtk-cursor-blink-time";

// The desktop's time-out in milliseconds, or 0 when its carets never rest.
gint64 blink_timeout_ms() {
  gboolean blink = FALSE;
  gint timeout_s = 0;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout_s,
               nullptr);
  if (!blink || timeout_s <= 0 || timeout_s == G_MAXINT) return 0;
  return static_cast<gint64>(timeout_s) * 1000;
}

}  // namespace

CaretRest::CaretRest(WebKitWebView* view) : view_(view), cancellable_(g_cancellable_new()) {
  WebKitUserScript* watch =
      webkit_user_script_new_for_world(kCompositionWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), watch);
  webkit_user_script_unref(watch);
  gulong* handler = handlers_;
  for (const char* input : {"key-press-event", "button-press-event", "focus-in-event"}) {
    *handler++ = g_signal_connect(view_, input, G_CALLBACK(on_input), this);
  }
  input_seen();
}

CaretRest::~CaretRest() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  for (gulong handler : handlers_) g_signal_handler_disconnect(view_, handler);
  if (timer_ != 0) g_source_remove(timer_);
  if (resting_) wake();
}

// Runs before the view's own handler, so the usual blink time is back before
// the engine sees the key, click or focus and starts the caret with it.
gboolean CaretRest::on_input(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<CaretRest*>(data)->input_seen();
  return FALSE;
}

void CaretRest::input_seen() {
  last_input_us_ = g_get_monotonic_time();
  if (resting_) wake();
  if (timer_ != 0) return;
  if (const gint64 timeout_ms = blink_timeout_ms()) arm(timeout_ms);
}

void CaretRest::arm(gint64 delay_ms) {
  timer_ = g_timeout_add(static_cast<guint>(std::min<gint64>(delay_ms, UINT_MAX)), on_timeout, this);
}

// One timer per quiet spell rather than one per key press: when it fires
// early (there was input since it was set) it waits out the rest.
gboolean CaretRest::on_timeout(gpointer data) {
  auto* self = static_cast<CaretRest*>(data);
  self->timer_ = 0;
  const gint64 timeout_ms = blink_timeout_ms();
  if (timeout_ms == 0) return G_SOURCE_REMOVE;
  const gint64 left_ms = timeout_ms - (g_get_monotonic_time() - self->last_input_us_) / 1000;
  if (left_ms > 0) {
    self->arm(left_ms);
  } else {
    self->rest();
  }
  return G_SOURCE_REMOVE;
}

void CaretRest::rest() {
  rest_asked_us_ = g_get_monotonic_time();
  webkit_web_view_evaluate_javascript(view_, kTakeSelection, -1, kWorld, nullptr, cancellable_, on_selection_taken,
                                      this);
}

void CaretRest::on_selection_taken(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    // Cancelled (this object is gone) or a page that is not there yet: the
    // next input tries again.
    g_error_free(error);
    return;
  }
  const bool taken = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  g_object_unref(value);
  if (!taken) return;
  auto* self = static_cast<CaretRest*>(data);
  // Input since the rest began means the user is back: the caret only gets
  // its place again, and keeps the desktop's blink time.
  if (self->last_input_us_ < self->rest_asked_us_) {
    g_object_set(gtk_settings_get_default(), kBlinkTime, G_MAXINT, nullptr);
    self->resting_ = true;
  }
  webkit_web_view_evaluate_javascript(self->view_, kPutBack, -1, kWorld, nullptr, self->cancellable_, nullptr,
                                      nullptr);
}

// Back to the desktop's own blink time, and to its later changes.
void CaretRest::wake() {
  gtk_settings_reset_property(gtk_settings_get_default(), kBlinkTime);
  resting_ = false;
}

}  // namespace tovarin::platform::gtk
