// Holds back the first showing of a window until its page can be painted. An
// unmapped web view does not paint, and a window mapped before its page is
// ready shows as an empty (black, without a compositor) square until the
// page's first frame. The page counts as ready once its document is parsed
// and its stylesheets and pictures have loaded (its scripts may still be
// loading: they do not draw the first frame); mapped then, the window shows
// its page within a frame. A page that never gets there still gets its
// window shown after kMaxWaitMs.
//
// Thread affinity: main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tovarin::platform::gtk {

class ShowAfterLoad {
 public:
  static constexpr guint kMaxWaitMs = 5000;

  // Watches `view`'s loads; `window` is the toplevel that holds it. Both
  // must outlive this object.
  ShowAfterLoad(GtkWidget* window, WebKitWebView* view);
  ~ShowAfterLoad();
  ShowAfterLoad(const ShowAfterLoad&) = delete;
  ShowAfterLoad& operator=(const ShowAfterLoad&) = delete;

  // Shows the window now when its page has loaded once, else as soon as it has.
  void show();
  // Hides the window, and forgets a showing still held back.
  void hide();
  // Whether the window is shown or will be once its page has loaded.
  bool wanted_visible() const;

 private:
  static void on_paintable(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer data);
  void page_ready();

  GtkWidget* window_;
  WebKitWebView* view_;
  bool loaded_ = false;
  bool pending_ = false;
  guint timeout_ = 0;
  WebKitUserContentManager* content_;
  gulong paintable_ = 0;
  gulong load_changed_ = 0;
  gulong load_failed_ = 0;
};

}  // namespace tovarin::platform::gtk
