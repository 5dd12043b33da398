// The floating panel: the window `main` as a panel that floats above other
// applications' windows on every workspace, stays out of the taskbar, the
// pager and window cycling, and does not take the keyboard when it is shown.
// On Linux that is one set of window-manager hints, applied once by the
// start-up setup before the window is first mapped (window managers read the
// window type at map time).
#pragma once

#include "platform/shell.h"

namespace tovarin::platform {

inline constexpr PanelHints kFloatingPanelHints{
    .keep_above = true,
    .sticky = true,
    .skip_taskbar = true,
    .skip_pager = true,
    .utility = true,
    .focus_on_map = false,
};

}  // namespace tovarin::platform
