// Checks of the resting caret on a real X server (run by suite.sh under Xvfb
// with a window manager), with a desktop time-out of 1 s: a focused text
// field left alone rests (the blink time lengthened) with its selection back
// where it was; a key press brings the desktop's blink time back; a field in
// the middle of a composition, and one without a caret position to put back,
// keep blinking. Whether the resting caret is shown is for the ux suite's
// screenshots of the real program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/linux/caret_rest.h"
#include "gtk_check.h"

using tovarin::shell_check::check;
using tovarin::shell_check::failures;
using tovarin::shell_check::pump_until;

namespace {

void pump_for(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pump_until([&] { return std::chrono::steady_clock::now() > until; }, 60);
}

// The script's value as text ("" when it failed).
std::string run(WebKitWebView* view, const std::string& script) {
  std::string answer;
  bool done = false;
  struct Call {
    std::string* answer;
    bool* done;
  } call{&answer, &done};
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          char* text = jsc_value_to_string(value);
          *call->answer = text;
          g_free(text);
          g_object_unref(value);
        }
        *call->done = true;
      },
      &call);
  pump_until([&] { return done; });
  return answer;
}

int blink_time() {
  int time = 0;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink-time", &time, nullptr);
  return time;
}

bool resting() { return blink_time() == G_MAXINT; }

void press_key(GtkWidget* view) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = GDK_KEY_Shift_L;
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

constexpr const char* kPage = R"(<!doctype html>
<textarea id="box" style="width:300px;height:60px">hello world</textarea>
<input id="mail" type="email" value="a@b.test">)";

}  // namespace

int main() {
  gdk_set_allowed_backends("x11");
  gtk_init(nullptr, nullptr);
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-timeout", 1, nullptr);
  const int desktop_blink_time = blink_time();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Caret rest check");
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 200);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  {
    tovarin::platform::gtk::CaretRest rest(view);
    webkit_web_view_load_html(view, kPage, "http://localhost/");
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    pump_until([&] { return run(view, "document.readyState") == "complete"; });

    run(view, "document.getElementById('box').focus(); document.getElementById('box').setSelectionRange(3, 5, 'backward')");
    press_key(GTK_WIDGET(view));
    check(pump_until(resting), "a focused text field left alone past the time-out rests");
    const std::string field =
        "(() => { const box = document.getElementById('box');"
        "return [document.activeElement.id, box.selectionStart, box.selectionEnd, box.selectionDirection,"
        "getSelection().rangeCount].join(); })()";
    std::string seen;
    const bool put_back = pump_until([&] { return (seen = run(view, field)) == "box,3,5,backward,1"; });
    check(put_back, "its selection is put back where it was (" + seen + ")");

    press_key(GTK_WIDGET(view));
    check(blink_time() == desktop_blink_time, "a key press brings the desktop's blink time back");

    run(view, "document.getElementById('box').dispatchEvent(new CompositionEvent('compositionstart'))");
    press_key(GTK_WIDGET(view));
    pump_for(2500);
    check(!resting(), "a field in the middle of a composition keeps blinking");
    run(view, "document.getElementById('box').dispatchEvent(new CompositionEvent('compositionend'))");
    press_key(GTK_WIDGET(view));
    check(pump_until(resting), "it rests once the composition has ended");

    run(view, "document.getElementById('mail').focus()");
    press_key(GTK_WIDGET(view));
    pump_for(2500);
    check(!resting(), "a field with no caret position to put back keeps blinking");

    run(view, "document.getElementById('box').focus()");
    press_key(GTK_WIDGET(view));
    check(pump_until(resting), "resting again before the view goes");
  }
  check(blink_time() == desktop_blink_time, "the desktop's blink time is back once the rest is gone");
  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
