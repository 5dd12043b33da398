/*
 * Defers a window's first showing by leading several signs of a usable page into page_ready. An
 * injected script's message, the end of a load, a failed load and a timeout all arrive there; it
 * sets loaded_, which is not cleared again, and shows the window if show() left pending_ set.
 * Later loads therefore do not hold the window back. The signals and the timer carry a bare
 * pointer to the object, so the destructor has to detach them.
 */
#include "platform/linux/show_after_load.h"

namespace tovarin::platform::gtk {

namespace {

// The name is spelled again in the script's messageHandlers lookup and in the signal detail; all
// three must change together or the message is not received.
constexpr const char* kHandler = "tovarinPaintable";

// Tells the handler once the document is parsed and every stylesheet and
// picture it names has loaded or failed.
constexpr const char* kPaintableScript = R"js((() => {
  const tell = () => window.webkit.messageHandlers.tovarinPaintable.postMessage("");
  const settled = (node) => new Promise((done) => {
    node.addEventListener("load", done, { once: true });
    node.addEventListener("error", done, { once: true });
  });
  const check = () => {
    if (document.readyState === "loading") return;
    document.removeEventListener("readystatechange", check);
    const waiting = [
      ...[...document.querySelectorAll('link[rel~="stylesheet"]')].filter((link) => !link.sheet),
      ...[...document.images].filter((image) => !image.complete),
    ];
    Promise.all(waiting.map(settled)).then(tell);
  };
  document.addEventListener("readystatechange", check);
})();)js";

}  // namespace

ShowAfterLoad::ShowAfterLoad(GtkWidget* window, WebKitWebView* view)
    : window_(window), view_(view), content_(webkit_web_view_get_user_content_manager(view)) {
  webkit_user_content_manager_register_script_message_handler(content_, kHandler);
  paintable_ = g_signal_connect(content_, "script-message-received::tovarinPaintable", G_CALLBACK(on_paintable), this);
  // The script only listens for readystatechange and makes no check at once, so it has to be in
  // place before the document is parsed.
  WebKitUserScript* script = webkit_user_script_new(kPaintableScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  load_changed_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  load_failed_ = g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
}

ShowAfterLoad::~ShowAfterLoad() {
  if (timeout_ != 0) g_source_remove(timeout_);
  g_signal_handler_disconnect(content_, paintable_);
  g_signal_handler_disconnect(view_, load_changed_);
  g_signal_handler_disconnect(view_, load_failed_);
}

void ShowAfterLoad::show() {
  if (loaded_) {
    gtk_widget_show(window_);
    return;
  }
  pending_ = true;
  // A second show() while waiting keeps the first deadline. hide() leaves the timer running too
  // and only withdraws the request.
  if (timeout_ == 0) {
    timeout_ = g_timeout_add(
        kMaxWaitMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<ShowAfterLoad*>(data);
          // Cleared first so page_ready does not remove the source that is firing; G_SOURCE_REMOVE
          // ends it.
          self->timeout_ = 0;
          self->page_ready();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void ShowAfterLoad::hide() {
  pending_ = false;
  gtk_widget_hide(window_);
}

bool ShowAfterLoad::wanted_visible() const { return pending_ || gtk_widget_get_visible(window_); }

// Can run more than once for a load, on the script's message and again when loading finishes.
// After the first run pending_ stays false, so a window hidden in between is not shown again.
void ShowAfterLoad::page_ready() {
  loaded_ = true;
  if (timeout_ != 0) {
    g_source_remove(timeout_);
    timeout_ = 0;
  }
  if (pending_) {
    pending_ = false;
    gtk_widget_show(window_);
  }
}

void ShowAfterLoad::on_paintable(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  static_cast<ShowAfterLoad*>(data)->page_ready();
}

void ShowAfterLoad::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<ShowAfterLoad*>(data)->page_ready();
}

gboolean ShowAfterLoad::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  // A page that failed still shows whatever it could; the window must not stay hidden.
  static_cast<ShowAfterLoad*>(data)->page_ready();
  // False lets WebKit's default handling of the failure go on.
  return false;
}

}  // namespace tovarin::platform::gtk
