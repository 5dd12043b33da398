// Remote control of the page by WebKit's WebDriver (WebKitWebDriver
// --target=ADDRESS), for the end-to-end suites of a development build. A run
// is driven when it is started with TOVARIN_DEV_AUTOMATION=1 beside WebKit's
// own WEBKIT_INSPECTOR_SERVER=ADDRESS (where the driver connects). A release
// build is never driven: the check is compiled out.
#pragma once

#include <functional>

#include <webkit2/webkit2.h>

namespace tovarin::platform::gtk {

// Whether this run may be driven (the environment is read once). Web views
// that a driver may control must be made with "is-controlled-by-automation"
// set to this.
bool automation_requested();

// When the run may be driven: lets a driver start sessions on `context`, each
// handed the view that `main_view` answers (the page itself; no other window
// is ever opened for a driver). Call on the main thread.
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> main_view);

}  // namespace tovarin::platform::gtk
