#include "platform/linux/display_connection.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

#include "util/log.h"

namespace tovarin::platform::gtk {

namespace {

std::function<void()>& last_work_slot() {
  static auto* slot = new std::function<void()>();
  return *slot;
}

int on_io_error(Display*) {
  log_line("the display connection is gone; closing recordings and exiting");
  if (last_work_slot()) last_work_slot()();
  std::fflush(nullptr);
  // Xlib must not be returned to, and the toolkit's state is unusable:
  // static destructors and atexit handlers are skipped.
  _exit(0);
}

}  // namespace

void on_display_connection_lost(std::function<void()> last_work) {
  last_work_slot() = std::move(last_work);
  XSetIOErrorHandler(on_io_error);
}

}  // namespace tovarin::platform::gtk
