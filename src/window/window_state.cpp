#include "window/window_state.h"

namespace tovarin::window {

WindowState& window_state() {
  // Never destroyed: the saver thread may still read it while the process exits.
  static auto* state = new WindowState();
  return *state;
}

bool within(Instant now, Instant since, std::chrono::milliseconds window) {
  return now < since || now - since < window;
}

}  // namespace tovarin::window
