# Sourced by suites that need a desktop: start_desktop DIR starts Xvfb on a
# free display (1280x800) and the openbox window manager, exports DISPLAY and
# appends both process ids to the caller's `pids` array.
start_desktop() {
  local dir=$1
  unset WAYLAND_DISPLAY
  # Xvfb picks a free display number itself and writes it to fd 3.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$dir/display")"
  openbox >"$dir/openbox.log" 2>&1 &
  pids+=($!)
  # The manager announces itself before it manages windows, so wait until it
  # has framed a probe window of ours.
  xev -name tovarin-wm-probe -event structure >/dev/null 2>&1 &
  local probe=$!
  for _ in $(seq 200); do
    xprop -name tovarin-wm-probe _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' && break
    sleep 0.05
  done
  kill "$probe" 2>/dev/null || true
  wait "$probe" 2>/dev/null || true
}
