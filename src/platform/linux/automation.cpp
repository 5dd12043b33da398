/*
 * Lets a WebDriver session drive the existing page when a development build is started for it. The
 * environment check gates the set-up; after that, control arrives through two nested signals: the
 * context announces a session, and the session asks for a view, which `main_view` supplies.
 */
#include "platform/linux/automation.h"

#include <cstdlib>
#include <string_view>

#include "tovarin_settings.h"
#include "util/log.h"

namespace tovarin::platform::gtk {

bool automation_requested() {
#if TOVARIN_DEV_BUILD
  static const bool requested = [] {
    const char* asked = std::getenv("TOVARIN_DEV_AUTOMATION");
    const char* address = std::getenv("WEBKIT_INSPECTOR_SERVER");
    // Both variables are needed: exactly "1" for the first, so "true" does not count, and a
    // non-empty address.
    return asked != nullptr && std::string_view(asked) == "1" && address != nullptr && *address != '\0';
  }();
  return requested;
#else
  return false;
#endif
}

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> main_view) {
  if (!automation_requested()) return;
  log_line("development build: the page may be driven by a WebDriver");
  webkit_web_context_set_automation_allowed(context, true);
  // Lives as long as the context, which lives for the whole run.
  auto* view_source = new std::function<WebKitWebView*()>(std::move(main_view));
  g_signal_connect(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        // The name must be set inside this handler, as WebKit ignores it once the session is fully
        // created.
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, settings::kAppName);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer source) -> WebKitWebView* {
                           // Called per request, so the view is looked up then, not at set-up.
                           return (*static_cast<std::function<WebKitWebView*()>*>(source))();
                         }),
                         data);
      }),
      view_source);
}

}  // namespace tovarin::platform::gtk
