#!/usr/bin/env bash
# Smoke suite of the desktop shell under Xvfb with a small window manager:
# the orb window appears above a normal window, on every workspace, out of the
# taskbar and without taking the keyboard; the fixture page's bridge checks
# pass; an idle text field's caret rests; a screenshot shows the orb; SIGTERM
# ends the program cleanly; on a session bus a second launch is handed to the
# first, and the bus going away ends it; each exit is logged with its reason.
# Also measures start-up to the orb being mapped and idle CPU with the orb
# shown.
#
# Environment: TOVARIN_BUILD_DIR (default build/), TOVARIN_IDLE_SECONDS
# (default 60).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${TOVARIN_BUILD_DIR:-$PWD/build}"
program="$build/src/app/tovarin"
fixture="$build/tests/shell/tovarin-shell-fixture"
backend_check="$build/tests/shell/tovarin-backend-check"
caret_rest_check="$build/tests/shell/tovarin-caret-rest-check"
idle_seconds="${TOVARIN_IDLE_SECONDS:-60}"
for tool in Xvfb openbox xdotool xprop xwininfo xev import convert dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "shell suite: $tool is missing"; exit 1; }
done
[ -x "$program" ] && [ -x "$fixture" ] && [ -x "$backend_check" ] && [ -x "$caret_rest_check" ] || { echo "shell suite: build the program first"; exit 1; }

source tests/support/work.sh
make_work
use_private_xdg
source tests/support/desktop.sh
start_desktop "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# A normal window under the place where the orb appears (the screen centre).
xev -geometry 700x500+300+150 >/dev/null 2>"$work/xev.log" &
pids+=($!)
normal=""
for _ in $(seq 300); do
  normal=$(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*' | head -1 || true)
  [ -n "$normal" ] && break
  sleep 0.05
done
[ -n "$normal" ] || { echo "shell suite: the normal window did not appear"; cat "$work/xev.log" "$work/openbox.log"; exit 1; }

wait_for_orb() {  # prints the window id of the mapped orb
  for _ in $(seq 1500); do
    local id
    id=$(xdotool search --onlyvisible --name '^Tovarin$' 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.01
  done
  return 1
}

stop_cleanly() {  # pid name
  kill -TERM "$1"
  local code=0
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$1" 2>/dev/null; then
    fail "$2 still runs 5 s after SIGTERM"
    kill -KILL "$1"
  fi
  wait "$1" || code=$?
  [ "$code" = 0 ] && pass "$2 ends with code 0 on SIGTERM" || fail "$2 ended with code $code on SIGTERM"
}

# ---- the backend on its own: frames, events, monitors, dispatch, exit
if timeout 60 "$backend_check" >"$work/backend.log" 2>&1; then
  pass "backend checks ($(grep -c '^ok' "$work/backend.log"))"
else
  fail "backend checks"
  grep -v '^ok' "$work/backend.log"
fi

# ---- the caret of an idle text field rests, and wakes at the next key
if timeout 60 "$caret_rest_check" >"$work/caret-rest.log" 2>&1; then
  pass "caret rest checks ($(grep -c '^ok' "$work/caret-rest.log"))"
else
  fail "caret rest checks"
  grep -v '^ok' "$work/caret-rest.log"
fi

# ---- start-up failures are fatal with the build error and code 101
code=0
DISPLAY=:65000 "$program" 2>"$work/nodisplay.log" || code=$?
if [ "$code" = 101 ] && grep -q '^\[tovarin\] error while building Tovarin: cannot open the X11 display' "$work/nodisplay.log"; then
  pass "no display: fatal stop with code 101"
else
  fail "no display: code $code, $(cat "$work/nodisplay.log")"
fi

# ---- the fixture page: bridge checks and a screenshot
"$fixture" 2>"$work/fixture.log" &
fixture_pid=$!
pids+=($fixture_pid)
outcome=""
for _ in $(seq 300); do
  outcome=$(sed -n 's/^\[tovarin\] fixture outcome: //p' "$work/fixture.log" | head -1)
  [ -n "$outcome" ] && break
  sleep 0.1
done
if [ "$outcome" = "fixture:pass" ]; then pass "page-side bridge checks"; else fail "page-side bridge checks: ${outcome:-no outcome}"; cat "$work/fixture.log"; fi
for _ in $(seq 100); do grep -q 'refused a navigation away' "$work/fixture.log" && break; sleep 0.05; done
grep -q 'refused a navigation away' "$work/fixture.log" && pass "navigation away refused" || fail "no navigation refusal logged"

orb=$(wait_for_orb) || { fail "fixture orb never mapped"; orb=""; }
if [ -n "$orb" ]; then
  eval "$(xdotool getwindowgeometry --shell "$orb")"
  # The page colours the orb with its verdict before it reports; the paint follows.
  for _ in $(seq 50); do
    import -window root "$work/shot.png"
    colours=$(convert "$work/shot.png" -crop "64x64+$X+$Y" -format '%k' info:)
    green=$(convert "$work/shot.png" -crop "64x64+$X+$Y" -fuzz 10% -fill black +opaque '#10c040' -format '%[fx:mean>0.05?1:0]' info:)
    [ "$colours" -gt 1 ] && [ "$green" = 1 ] && break
    sleep 0.1
  done
  [ "$colours" -gt 1 ] && [ "$green" = 1 ] && pass "screenshot shows the orb ($colours colours)" \
    || fail "screenshot of the orb is blank ($colours colours, green=$green)"
fi
if [ -n "$orb" ]; then
  # Press on the orb and travel: the page starts the window move.
  xdotool mousemove $((X + 32)) $((Y + 32)) mousedown 1
  sleep 0.2
  for step in 4 8 12 40 80 120; do xdotool mousemove $((X + 32 + step)) $((Y + 32 + step)); sleep 0.1; done
  xdotool mouseup 1
  for _ in $(seq 50); do grep -q 'fixture outcome: fixture:drag' "$work/fixture.log" && break; sleep 0.1; done
  moved_x=$(xdotool getwindowgeometry --shell "$orb" | sed -n 's/^X=//p')
  if grep -q 'fixture outcome: fixture:drag-ended' "$work/fixture.log" && [ "$moved_x" -gt "$X" ]; then
    pass "the page moves the window by a drag (x $X -> $moved_x) and learns when it ends"
  else
    fail "window drag: $(grep 'fixture:drag' "$work/fixture.log" || echo 'never ended'), x $X -> $moved_x"
  fi
fi
stop_cleanly "$fixture_pid" "the fixture program"

# ---- the program itself
start=$(date +%s%N)
"$program" 2>"$work/program.log" &
program_pid=$!
pids+=($program_pid)
orb=$(wait_for_orb) || { fail "the orb never mapped"; cat "$work/program.log"; exit 1; }
mapped_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "start-up to the orb mapped: ${mapped_ms} ms"

geometry=$(xwininfo -id "$orb")
width=$(sed -n 's/^ *Width: //p' <<<"$geometry")
height=$(sed -n 's/^ *Height: //p' <<<"$geometry")
[ "$width" = 64 ] && [ "$height" = 64 ] && pass "orb is 64x64" || fail "orb is ${width}x${height}"
state=$(xprop -id "$orb" _NET_WM_STATE _NET_WM_DESKTOP _NET_WM_WINDOW_TYPE)
grep -q '_NET_WM_STATE_ABOVE' <<<"$state" && pass "keep-above" || fail "not keep-above: $state"
grep -q '_NET_WM_STATE_SKIP_TASKBAR' <<<"$state" && pass "skip-taskbar" || fail "in the taskbar: $state"
grep -q '_NET_WM_STATE_SKIP_PAGER' <<<"$state" && pass "skip-pager" || fail "in the pager: $state"
if grep -q '_NET_WM_DESKTOP(CARDINAL) = 4294967295' <<<"$state" || grep -q '_NET_WM_STATE_STICKY' <<<"$state"; then
  pass "sticky on every workspace"
else
  fail "not sticky: $state"
fi

eval "$(xdotool getwindowgeometry --shell "$orb")"
painted_ms=""
for _ in $(seq 100); do
  import -window root "$work/program.png"
  colours=$(convert "$work/program.png" -crop "64x64+$X+$Y" -format '%k' info:)
  if [ "$colours" -gt 8 ]; then painted_ms=$(( ($(date +%s%N) - start) / 1000000 )); break; fi
  sleep 0.1
done
[ -n "$painted_ms" ] && echo "start-up to the orb painted: ${painted_ms} ms"
[ "$colours" -gt 8 ] && pass "screenshot shows the page's orb ($colours colours)" || fail "the program's orb is blank ($colours colours)"

active=$(xprop -root _NET_ACTIVE_WINDOW | grep -o '0x[0-9a-f]*' || true)
[ "$((active))" != "$orb" ] && pass "showing the orb took no keyboard" || fail "the orb took the keyboard"

eval "$(xdotool getwindowgeometry --shell "$((normal))" | sed 's/^/normal_/')"
xdotool windowactivate --sync "$((normal))" 2>/dev/null || xdotool windowraise "$((normal))"
# The window may have been active already, so its state shows nothing. The
# window manager carries out requests in order: once it has moved the window
# by a move sent after the activation, it has raised it too.
xdotool windowmove "$((normal))" $((normal_X + 10)) "$normal_Y"
moved=""
for _ in $(seq 100); do
  [ "$(xdotool getwindowgeometry --shell "$((normal))" | sed -n 's/^X=//p')" != "$normal_X" ] && { moved=1; break; }
  sleep 0.05
done
[ -n "$moved" ] || fail "the window manager never moved the normal window"
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-f]*' | while read -r id; do echo $((id)); done)
orb_at=$(grep -n "^$orb\$" <<<"$stacking" | cut -d: -f1)
normal_at=$(grep -n "^$((normal))\$" <<<"$stacking" | cut -d: -f1)
[ -n "$orb_at" ] && [ -n "$normal_at" ] && [ "$orb_at" -gt "$normal_at" ] && pass "orb stays above the active normal window" \
  || fail "orb is not above the normal window (stacking: $(tr '\n' ' ' <<<"$stacking"))"

# Idle CPU of the program and its web processes, with the orb shown.
tree_ticks() {
  local total=0 pid
  for pid in $program_pid $(pgrep -P "$program_pid" || true); do
    if [ -r "/proc/$pid/stat" ]; then
      local stat
      stat=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
      # after the command: state is field 1, utime 12, stime 13
      [ -n "$stat" ] && total=$(( total + $(awk '{print $12 + $13}' <<<"$stat") ))
    fi
  done
  echo "$total"
}
# Start-up work trails the first paint; the measure starts once a quarter of
# a second passes without a tick.
for _ in $(seq 40); do
  before=$(tree_ticks)
  sleep 0.25
  [ "$(tree_ticks)" = "$before" ] && break
done
before=$(tree_ticks)
sleep "$idle_seconds"
after=$(tree_ticks)
hz=$(getconf CLK_TCK)
idle=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$idle_seconds" 'BEGIN { printf "%.3f", 100 * t / hz / s }')
echo "idle CPU over ${idle_seconds} s with the orb shown: ${idle}% of one core"
awk -v v="$idle" 'BEGIN { exit !(v < 3.0) }' && pass "idle CPU below 3%" || fail "idle CPU ${idle}% (a busy loop?)"

# A click on the real page's orb goes through the bridge to the window
# commands: the window becomes the panel.
eval "$(xdotool getwindowgeometry --shell "$orb")"
xdotool mousemove $((X + 32)) $((Y + 32)) click 1
expanded=""
for _ in $(seq 100); do
  eval "$(xdotool getwindowgeometry --shell "$orb")"
  [ "$WIDTH" -gt 64 ] && [ "$HEIGHT" -gt 64 ] && { expanded=1; break; }
  sleep 0.05
done
[ -n "$expanded" ] && pass "a click on the orb expands the panel (${WIDTH}x${HEIGHT})" \
  || fail "a click on the orb left the window at ${WIDTH}x${HEIGHT}"

stop_cleanly "$program_pid" "the program"
grep -qx '\[tovarin\] exiting with status 0: signal SIGTERM' "$work/program.log" \
  && pass "the program logs why it ends" || fail "no exit line for SIGTERM in the program's log"

# ---- the program on a session bus: a second launch is handed to it, and the
# bus going away ends it, each saying so.
dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >/dev/null 2>&1 &
bus_pid=$!
pids+=($bus_pid)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus") "$program" 2>"$work/bus-program.log" &
program_pid=$!
pids+=($program_pid)
wait_for_orb >/dev/null || fail "the orb never mapped on a session bus"
code=0
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus") timeout 20 "$program" 2>"$work/second.log" || code=$?
[ "$code" = 0 ] && grep -qx '\[tovarin\] Tovarin is already running on this computer; the launch was handed to it' "$work/second.log" \
  && pass "a second launch is handed to the running program, and says so" \
  || fail "a second launch ended with code $code: $(cat "$work/second.log")"
kill "$bus_pid"
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.05; done
code=0
if kill -0 "$program_pid" 2>/dev/null; then
  fail "the program still runs 5 s after its session bus went away"
else
  wait "$program_pid" || code=$?
  [ "$code" = 0 ] && grep -qx '\[tovarin\] exiting with status 0: the session bus is gone' "$work/bus-program.log" \
    && pass "the program ends when its session bus goes away, and says so" \
    || fail "the program ended with code $code without its reason: $(grep tovarin "$work/bus-program.log")"
fi

if [ "$failures" -gt 0 ]; then
  echo "shell suite: $failures failure(s)"
  exit 1
fi
echo "shell suite: all passed"
