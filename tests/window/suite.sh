#!/usr/bin/env bash
# The orb and the panel on a real X server with a window manager: the global
# shortcut expands the orb into the panel where the geometry says, a click in
# another window collapses it (a drag there does not), a drag of the orb to
# the screen's edge docks it with the tuck, the user's panel size and the
# docked orb are saved and restored, Ctrl+Q on the panel quits, an orb saved
# partly off screen is restored as saved; then the same at scale 2 on a work
# area too low for the default panel.
#
# Environment: TOVARIN_BUILD_DIR (default build/).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${TOVARIN_BUILD_DIR:-$PWD/build}"
fixture="$build/tests/window/tovarin-window-fixture"
for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "window suite: $tool is missing"; exit 1; }
done
[ -x "$fixture" ] || { echo "window suite: build tovarin-window-fixture first"; exit 1; }

source tests/support/work.sh
make_work
use_private_xdg runtime
state_dir="$XDG_DATA_HOME/app.tovarin.desktop"

source tests/support/desktop.sh
start_desktop "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Another application's window, where the clicks elsewhere land.
xprop -root >/dev/null
xdotool search --name never >/dev/null 2>&1 || true
if command -v xev >/dev/null; then
  xev -geometry 400x300+820+480 >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Event Tester$' >/dev/null 2>&1 && break
    sleep 0.05
  done
fi

runs=0
log=""
fixture_pid=""
orb=""
start_fixture() {  # each run logs to its own file
  runs=$((runs + 1))
  log="$work/fixture-$runs.log"
  "$fixture" 2>"$log" &
  fixture_pid=$!
  pids+=($fixture_pid)
  wait_log "ready" 15 || { fail "the fixture page never got ready"; cat "$log"; exit 1; }
  orb=$(xdotool search --onlyvisible --name '^Tovarin$' | head -1)
  [ -n "$orb" ] || { fail "no orb window"; exit 1; }
}
wait_log() {  # text seconds: waits for a "window fixture: <text>..." line not seen before
  local want="$1" tries=$(( ${2:-5} * 20 ))
  for _ in $(seq "$tries"); do
    if grep -qs "window fixture: $want" "$log"; then return 0; fi
    sleep 0.05
  done
  return 1
}
count_log() { grep -c "window fixture: $1" "$log" || true; }
# The shortcut always asks the page to expand, and the page reports it: a
# new "expanded" line comes after every event the page was sent before it.
barrier() {
  local seen
  seen=$(count_log expanded)
  xdotool key ctrl+shift+space
  for _ in $(seq 100); do
    [ "$(count_log expanded)" -gt "$seen" ] && return 0
    sleep 0.05
  done
  fail "the page never answered the shortcut"
}
# The program ignores clicks elsewhere for 400 ms after it expands the panel,
# a timer with nothing to observe: a click that is to count waits it out.
outside_click_grace() { sleep 0.5; }
geometry() { xdotool getwindowgeometry "$orb" | awk '/Position/ {split($2, p, ","); x = p[1]; y = p[2]} /Geometry/ {print x, y, $2}'; }
expect_geometry() {  # "x y WxH" what
  local got=""
  for _ in $(seq 60); do
    got=$(geometry)
    [ "$got" = "$1" ] && { pass "$2 ($got)"; return 0; }
    sleep 0.05
  done
  fail "$2: expected $1, got $got"
  xprop -id "$orb" WM_NORMAL_HINTS | tr '\n\t' '  '; echo
}
code=""
wait_exit() {  # pid seconds: sets $code to the exit code, or "timeout"
  for _ in $(seq $(( $2 * 20 ))); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$1" 2>/dev/null; then code=timeout; return; fi
  code=0
  wait "$1" || code=$?
}

start_fixture
xdotool windowmove "$orb" 400 300
expect_geometry "400 300 64x64" "the user moves the orb"
[ -f "$state_dir/panel.json" ] && fail "panel.json written before the user sized the panel: $(cat "$state_dir/panel.json")"

# Orb at (400, 300) on a 1280 × 800 work area: both centres in the first
# half, so the panel opens at the orb's corner, its bottom kept 12 inside.
xdotool key ctrl+shift+space
wait_log "expanded" 5 || fail "the shortcut did not expand the panel"
expect_geometry "400 248 360x540" "the shortcut expands the panel beside the orb"

# Clicks on the panel itself are not clicks elsewhere.
outside_click_grace
xdotool mousemove 500 400; sleep 0.1; xdotool click 1
barrier
[ "$(count_log collapsed)" = 0 ] && pass "a click on the panel leaves it open" || fail "a click on the panel collapsed it"

# (Paced like a hand: the press is read where the pointer is when it arrives.)
outside_click_grace
xdotool mousemove 900 550; sleep 0.1; xdotool mousedown 1; sleep 0.1
xdotool mousemove 930 580; sleep 0.05; xdotool mousemove 960 610; sleep 0.1; xdotool mouseup 1
barrier
[ "$(count_log collapsed)" = 0 ] && pass "a drag in another window leaves the panel open" \
  || fail "a drag elsewhere collapsed the panel"

outside_click_grace
xdotool mousemove 900 550; sleep 0.1; xdotool click 1
wait_log "collapsed" 5 || fail "a click elsewhere did not collapse the panel"
expect_geometry "400 300 64x64" "the panel collapses back onto the orb"

# A drag that passes the left edge but ends mid-screen does not dock: the
# orb docks where it is dropped.
xdotool mousemove 432 332; sleep 0.1; xdotool mousedown 1
for x in 300 150 40 10 150 300 400; do xdotool mousemove "$x" 332; sleep 0.08; done
xdotool mouseup 1
expect_geometry "368 300 64x64" "the orb stays where it was dropped"

# Drag the orb by its page to the right edge of the screen.
xdotool mousemove 400 332; sleep 0.1; xdotool mousedown 1
for x in 500 700 900 1100 1200 1260 1275; do xdotool mousemove "$x" 332; sleep 0.05; done
xdotool mouseup 1
wait_log 'docked {"edge":"right"}' 5 || fail "no orb-docked right after the drag"
# The page is told of docks in order: one of the drag before came before this.
[ "$(count_log 'docked {"edge":"left"}')" = 0 ] && pass "passing an edge during a drag does not dock" \
  || fail "the orb docked mid-drag"
# k = trunc(0.42 × 64) = 26 points of the orb go past the edge.
expect_geometry "1242 300 64x64" "a drag to the right edge docks the orb, tucked"

# Next to a docked orb the panel opens with its right edge 12 inside the area.
xdotool key ctrl+shift+space
wait_log "expanded" 5
expect_geometry "908 248 360x540" "the panel opens beside the docked orb"
[ -f "$state_dir/panel.json" ] && fail "panel.json written before the user sized the panel: $(cat "$state_dir/panel.json")"

# The user resizes the panel; the size is kept once it settles. (The window
# manager keeps the grown panel on screen: 780 = 1280 − 500.) For 1.5 s after
# it places the panel the program takes every resize for its own, a timer with
# nothing to observe.
sleep 1.6
xdotool windowsize "$orb" 500 600
expect_geometry "780 200 500x600" "the user resizes the panel"
got=""
for _ in $(seq 60); do
  got=$(cat "$state_dir/panel.json" 2>/dev/null || true)
  [ "$got" = '{"height":600.0,"width":500.0}' ] && break
  sleep 0.05
done
[ "$got" = '{"height":600.0,"width":500.0}' ] && pass "panel.json holds the user's size" || fail "panel.json: $got"

# Ctrl+Q on the focused panel quits; the exit writes what is still unsaved.
xdotool windowactivate --sync "$orb" 2>/dev/null || true
xdotool key ctrl+q
wait_exit "$fixture_pid" 10
[ "$code" = 0 ] && pass "Ctrl+Q on the panel quits" || { fail "Ctrl+Q: $code"; kill "$fixture_pid" 2>/dev/null || true; }
got=$(cat "$state_dir/circle.json" 2>/dev/null || true)
[ "$got" = '{"docked":1,"x":1242.0,"y":300.0}' ] && pass "circle.json holds the docked orb" || fail "circle.json: $got"

start_fixture
grep -q 'window fixture: ready {"edge":"right"}' "$log" && pass "the orb is restored docked right" \
  || fail "restored orb state: $(grep 'ready' "$log")"
expect_geometry "1242 300 64x64" "the orb is restored where it was"
xdotool key ctrl+shift+space
wait_log "expanded" 5
# 768 = 1280 − 12 − 500; 188 = 800 − 12 − 600.
expect_geometry "768 188 500x600" "the panel reopens at the remembered size"

kill -TERM "$fixture_pid"
wait_exit "$fixture_pid" 10
[ "$code" = 0 ] || fail "the fixture ended with $code on SIGTERM"

# ---- an orb saved partly off screen comes back exactly as saved: the window
# manager's pull of the new window onto the screen is not a drop, so it is
# neither snapped nor docked, and circle.json is left as it was (the exit
# writes whatever is unsaved, so it is read once the fixture has ended).
restore_case() {  # circle.json, "x y", ready state
  export XDG_DATA_HOME="$work/data-restore-$runs"
  mkdir -p "$XDG_DATA_HOME/app.tovarin.desktop"
  printf '%s' "$1" >"$XDG_DATA_HOME/app.tovarin.desktop/circle.json"
  start_fixture
  expect_geometry "$2 64x64" "circle.json $1 restores the orb at $2"
  grep -q "window fixture: ready $3" "$log" && pass "circle.json $1 restores $3" \
    || fail "circle.json $1: $(grep 'ready' "$log")"
  kill -TERM "$fixture_pid"
  wait_exit "$fixture_pid" 10
  got=$(cat "$XDG_DATA_HOME/app.tovarin.desktop/circle.json")
  [ "$got" = "$1" ] || fail "circle.json $1 was rewritten as $got"
}
restore_case '{"docked":null,"x":1240,"y":300}' "1240 300" '{"edge":null}'
restore_case '{"docked":2,"x":10,"y":-20}' "10 -20" '{"edge":null}'
restore_case '{"docked":7,"x":1240,"y":300}' "1240 300" '{"edge":null}'
restore_case '{"docked":1,"x":1242,"y":300}' "1242 300" '{"edge":"right"}'
# The user's own moves of the restored orb still count.
start_fixture
expect_geometry "1242 300 64x64" "the orb is restored again where it was"
# For 1.5 s after it places the restored orb the program takes every move for
# the window manager's pull, a timer with nothing to observe.
sleep 1.6
xdotool windowmove "$orb" 500 300
expect_geometry "500 300 64x64" "the restored orb is moved by the user"
got=""
for _ in $(seq 60); do
  got=$(cat "$XDG_DATA_HOME/app.tovarin.desktop/circle.json")
  [ "$got" = '{"docked":null,"x":500.0,"y":300.0}' ] && break
  sleep 0.05
done
[ "$got" = '{"docked":null,"x":500.0,"y":300.0}' ] && pass "circle.json holds the user's move" || fail "circle.json after the move: $got"
kill -TERM "$fixture_pid"
wait_exit "$fixture_pid" 10

# ---- at scale 2: the same screen is a 640 × 400 point work area, too low
# for the default panel; geometry is kept in points, the window in pixels.
export GDK_SCALE=2 XDG_DATA_HOME="$work/data-scaled"
start_fixture
xdotool windowmove "$orb" 400 300
expect_geometry "400 300 128x128" "at scale 2 the orb is 128 pixels"
# Orb at (200, 150) points: the panel is 360 × (400 − 24) points, its top
# 12 points inside the area.
xdotool key ctrl+shift+space
wait_log "expanded" 5 || fail "at scale 2 the shortcut did not expand the panel"
expect_geometry "400 24 720x752" "at scale 2 the panel fits the low work area"
grep -q 'window fixture: expanded {"h":376,"w":360,"x":200,"y":12}' "$log" && pass "panel_frame answers points" \
  || fail "panel_frame at scale 2: $(grep 'expanded' "$log")"
outside_click_grace
xdotool mousemove 1200 790; sleep 0.1; xdotool click 1
wait_log "collapsed" 5 || fail "at scale 2 a click elsewhere did not collapse the panel"
expect_geometry "400 300 128x128" "at scale 2 the panel collapses onto the orb"
xdotool mousemove 464 364; sleep 0.1; xdotool mousedown 1
for x in 700 900 1100 1240 1270; do xdotool mousemove "$x" 364; sleep 0.05; done
xdotool mouseup 1
wait_log 'docked {"edge":"right"}' 5 || fail "at scale 2 no orb-docked right after the drag"
# 1280 − 128 + trunc(0.42 × 128) = 1205 px, which the toolkit places on the
# nearest whole point.
expect_geometry "1204 300 128x128" "at scale 2 a drag to the right edge docks the orb"
kill -TERM "$fixture_pid"
wait_exit "$fixture_pid" 10
[ "$code" = 0 ] || fail "the fixture ended with $code on SIGTERM at scale 2"

warnings=$(toolkit_warnings "$work"/fixture-*.log)
[ -z "$warnings" ] && pass "the fixture's logs hold no GTK or GLib warning" \
  || fail "the fixture's logs hold toolkit warnings:"$'\n'"$warnings"

if [ "$failures" -gt 0 ]; then
  echo "window suite: $failures failure(s)"
  grep -h '^\[tovarin\]' "$work"/fixture-*.log
  exit 1
fi
echo "window suite: all passed"
