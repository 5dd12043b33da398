// Stops the caret of a focused text field blinking once the user has left the
// page alone for the desktop's blink time-out (gtk-cursor-blink-timeout,
// 10 s unless the desktop says otherwise), as GTK's own text fields do, and
// lets it blink again at the next key press, click or focus. WebKitGTK does
// not apply that time-out: it blinks a caret for as long as its field has the
// focus, and on a window painted in software every blink costs a repaint, so
// an idle message box alone kept about one percent of a core busy.
//
// The engine reads the desktop's blink time each time it toggles or starts a
// caret. A caret at rest is one started anew, shown, while that time is very
// long: the field's selection is taken away (the caret stops), the time is
// lengthened, and two frames later the selection is put back where it was,
// which starts the caret shown with nothing to toggle it. Lengthening the time
// alone would freeze the caret in whichever phase it was in, hidden half the
// time. A key pressed in between puts the selection back first, so it lands
// where the caret was. A field in the middle of an input method's composition
// is left alone.
//
// The blink time is a setting of the whole process; the program has one web
// view. Thread affinity: main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tovarin::platform::gtk {

class CaretRest {
 public:
  // `view` must outlive this object and not have loaded its page yet.
  explicit CaretRest(WebKitWebView* view);
  ~CaretRest();
  CaretRest(const CaretRest&) = delete;
  CaretRest& operator=(const CaretRest&) = delete;

 private:
  static gboolean on_input(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean on_timeout(gpointer data);
  static void on_selection_taken(GObject* view, GAsyncResult* result, gpointer data);
  void input_seen();
  void arm(gint64 delay_ms);
  void rest();
  void wake();

  WebKitWebView* view_;
  GCancellable* cancellable_;
  gulong handlers_[3] = {};
  guint timer_ = 0;
  gint64 last_input_us_ = 0;
  gint64 rest_asked_us_ = 0;
  bool resting_ = false;
};

}  // namespace tovarin::platform::gtk
