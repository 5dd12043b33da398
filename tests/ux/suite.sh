#!/usr/bin/env bash
# The real program as a user meets it, under Xvfb with a window manager and
# the stub service: twenty orb drags in a row all move the orb and a click
# after each opens the panel (also from an orb docked at the right edge); a
# chat at its bottom stays there through collapse and expand, a restart and
# a wider panel; the message box's placeholder paints whole after a send.
# Checks are made on screenshots.
#
# The stub listens on an ephemeral port, which the development build takes
# from TOVARIN_DEV_SERVICE_PORT.
#
# Environment: TOVARIN_BUILD_DIR (default build/).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${TOVARIN_BUILD_DIR:-$PWD/build}"
program="$build/src/app/tovarin"
for tool in Xvfb openbox xdotool import compare curl node; do
  command -v "$tool" >/dev/null || { echo "ux suite: $tool is missing"; exit 1; }
done
[ -x "$program" ] || { echo "ux suite: build the program first"; exit 1; }
# Only a development build can be pointed at this suite's own stub.
profile=$(sed -n 's/^TOVARIN_PROFILE:STRING=//p' "$build/CMakeCache.txt")
[ "$profile" = dev ] || { echo "ux suite: needs a development build (profile ${profile:-unknown})"; exit 1; }

source tests/support/work.sh
make_work
use_private_xdg runtime
start_stub 0 "ux suite"
port=$stub_port
export TOVARIN_DEV_SERVICE_PORT=$port

source tests/support/desktop.sh
start_desktop "$work"
xsetroot -solid '#808080' 2>/dev/null || true

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

program_pid=""
orb=""
start_program() {
  "$program" 2>>"$work/program.log" &
  program_pid=$!
  pids+=($program_pid)
  orb=""
  for _ in $(seq 1500); do
    orb=$(xdotool search --onlyvisible --name '^Tovarin$' 2>/dev/null | head -1 || true)
    [ -n "$orb" ] && break
    sleep 0.01
  done
  [ -n "$orb" ] || { fail "the orb never mapped"; cat "$work/program.log"; exit 1; }
  sleep 1.5  # the page boots
}
stop_program() {
  kill -TERM "$program_pid"
  for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.05; done
  wait "$program_pid" 2>/dev/null || true
}
frame() { eval "$(xdotool getwindowgeometry --shell "$orb")"; }  # sets X Y WIDTH HEIGHT
wait_size() {  # "bigger" or "orb": waits until the window is the panel or the orb
  for _ in $(seq 60); do
    frame
    if [ "$1" = bigger ] && [ "$WIDTH" -gt 64 ]; then return 0; fi
    if [ "$1" = orb ] && [ "$WIDTH" = 64 ] && [ "$HEIGHT" = 64 ]; then return 0; fi
    sleep 0.05
  done
  return 1
}
# A drag by the pointer, paced like a hand, starting on the orb's centre or at $3,$4.
drag_orb() {  # dx dy [from_x from_y]
  frame
  local x=${3:-$((X + 32))} y=${4:-$((Y + 32))}
  xdotool mousemove "$x" "$y"; sleep 0.1; xdotool mousedown 1; sleep 0.1
  for f in 1 2 3 4 5 6 7 8; do xdotool mousemove $((x + $1 * f / 8)) $((y + $2 * f / 8)); sleep 0.03; done
  sleep 0.1; xdotool mouseup 1; sleep 0.4
}
click_orb() { frame; xdotool mousemove $((X + 32)) $((Y + 32)) click 1; }
# A click before the page has booted is lost (a loaded machine boots it later
# than start_program waits): the first click after a start is repeated until
# the panel opens.
open_after_start() {
  for _ in 1 2 3 4 5; do
    click_orb
    wait_size bigger && return 0
  done
  return 1
}
click_elsewhere() { xdotool mousemove 1250 30 click 1; }
shot() {  # file WxH+X+Y (relative to the window)
  local size=${2%%+*} rest=${2#*+}
  import -window root -crop "${size}+$((X + ${rest%%+*}))+$((Y + ${rest#*+}))" +repage "$1"
}
same_picture() {  # a b [most]: at most `most` pixels (default 12) differ
  local diff
  diff=$(compare -metric AE -fuzz 8% "$1" "$2" null: 2>&1 || true)
  echo "${diff%% *} pixels differ" >>"$work/compare.log"
  [ "${diff%% *}" -le "${3:-12}" ] 2>/dev/null
}

# ---- every press after a drag works
start_program
xdotool windowmove "$orb" 300 300
sleep 0.3
moved=0
opened=0
for i in $(seq 20); do
  frame
  before_x=$X before_y=$Y
  if [ $((i % 2)) = 1 ]; then drag_orb 40 25; else drag_orb -30 -20; fi
  frame
  [ "$X" != "$before_x" ] || [ "$Y" != "$before_y" ] && moved=$((moved + 1))
  click_orb
  if wait_size bigger; then opened=$((opened + 1)); fi
  sleep 0.5  # the page takes the panel shape after the window's
  click_elsewhere
  wait_size orb || fail "drag $i: the panel did not collapse"
  sleep 0.2
done
[ "$moved" = 20 ] && pass "twenty drags in a row all move the orb" || fail "only $moved of 20 drags moved the orb"
[ "$opened" = 20 ] && pass "a click after each drag opens the panel" || fail "only $opened of 20 clicks after a drag opened the panel"

# Docked at the right edge: a drag from its visible part moves it, a click opens it.
drag_orb 1000 0
frame
[ $((X + 64)) -gt 1280 ] && pass "a drag to the right edge docks the orb" || fail "the orb did not dock (x $X)"
docked_moved=0
for _ in 1 2 3; do
  frame
  before_x=$X
  drag_orb -200 10 1270 $((Y + 32))
  frame
  [ "$X" -lt "$before_x" ] && docked_moved=$((docked_moved + 1))
  click_orb
  wait_size bigger || fail "a click on the orb after a drag from the edge did not open the panel"
  sleep 0.5
  click_elsewhere
  wait_size orb || true
  drag_orb 1000 0
done
[ "$docked_moved" = 3 ] && pass "drags starting on the docked orb move it" || fail "only $docked_moved of 3 drags from the docked orb moved it"

# ---- sign in, then a chat long enough to scroll
xdotool windowmove "$orb" 300 100
sleep 0.3
click_orb
wait_size bigger || fail "the panel did not open for signing in"
frame
sleep 0.5
# The form's fields in the default 360 × 540 panel.
xdotool mousemove $((X + WIDTH / 2)) $((Y + 390)) click 1
xdotool type --delay 10 "user@tovarin.test"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 434)) click 1
xdotool type --delay 10 "password"
xdotool key Return
signed_in=""
for _ in $(seq 100); do
  curl -s "http://127.0.0.1:$port/__control/requests" | grep -q 'grant_type=password' && { signed_in=1; break; }
  sleep 0.05
done
[ -n "$signed_in" ] || { fail "signing in never reached the service"; exit 1; }
sleep 1.5
frame
composer_x=$((X + WIDTH / 2)) composer_y=$((Y + HEIGHT - 34))
xdotool mousemove "$composer_x" "$composer_y" click 1
sleep 0.6
# The placeholder right of the caret, before anything was typed.
shot "$work/placeholder-before.png" "200x20+66+$((HEIGHT - 44))"
for i in $(seq 12); do
  xdotool type --delay 5 "message $i, long enough to take two lines in the panel's bubbles"
  xdotool key Return
  sleep 0.5
done
xdotool type --delay 5 "hi"
xdotool key Return
sleep 1.5
shot "$work/placeholder-after.png" "200x20+66+$((HEIGHT - 44))"
same_picture "$work/placeholder-before.png" "$work/placeholder-after.png" \
  && pass "the placeholder paints whole after a short message" \
  || fail "the placeholder is drawn differently after a send (see $work/placeholder-*.png)"

# At the bottom: scrolling further down changes next to nothing on screen (the
# scrollbar shows while scrolling; a chat shown from its top differs whole).
thread_at_bottom() {  # what
  frame
  local w=$((WIDTH - 30)) h=$((HEIGHT - 130))
  shot "$work/thread-now.png" "${w}x${h}+5+60"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  for _ in $(seq 15); do xdotool click 5; done
  sleep 0.6
  shot "$work/thread-bottom.png" "${w}x${h}+5+60"
  if same_picture "$work/thread-now.png" "$work/thread-bottom.png" $((w * h / 50)); then
    pass "the chat shows its newest message $1"
  else
    fail "the chat is not at its newest message $1 ($(tail -1 "$work/compare.log"))"
  fi
}
thread_at_bottom "after the turns"
sleep 0.3
click_elsewhere
wait_size orb || fail "the panel did not collapse"
click_orb
wait_size bigger || fail "the panel did not reopen"
sleep 0.6
thread_at_bottom "after collapsing and expanding"

stop_program
start_program
open_after_start || fail "the panel did not open after a restart"
sleep 1
thread_at_bottom "when the restored chat is opened"

# Wider by the east edge while at the bottom.
frame
east_x=$((X + WIDTH - 3)) east_y=$((Y + HEIGHT / 2))
xdotool mousemove "$east_x" "$east_y"; sleep 0.1; xdotool mousedown 1
for f in $(seq 1 8); do xdotool mousemove $((east_x + 25 * f)) "$east_y"; sleep 0.05; done
xdotool mouseup 1
sleep 1
frame
[ "$WIDTH" -gt 400 ] || fail "the panel did not grow by its east edge (${WIDTH})"
thread_at_bottom "after the panel was widened"

# ---- every edge and corner, grown and shrunk back, fast and slow: the moved
# edges end where the pointer left them (within 3 px), the others stay.
click_elsewhere
wait_size orb || fail "the panel did not collapse before resizing"
xdotool windowmove "$orb" 460 130
sleep 0.3
click_orb
wait_size bigger || fail "the panel did not open for resizing"
sleep 0.6
resize_by() {  # direction dx dy steps pause
  local dir=$1 dx=$2 dy=$3 steps=$4 pause=$5 px py
  frame
  local left=$X top=$Y right=$((X + WIDTH)) bottom=$((Y + HEIGHT))
  case $dir in
    N) px=$((X + WIDTH / 2)) py=$((Y + 2)) ;;
    S) px=$((X + WIDTH / 2)) py=$((Y + HEIGHT - 3)) ;;
    E) px=$((X + WIDTH - 3)) py=$((Y + HEIGHT / 2)) ;;
    W) px=$((X + 2)) py=$((Y + HEIGHT / 2)) ;;
    NE) px=$((X + WIDTH - 4)) py=$((Y + 3)) ;;
    NW) px=$((X + 3)) py=$((Y + 3)) ;;
    SE) px=$((X + WIDTH - 4)) py=$((Y + HEIGHT - 4)) ;;
    SW) px=$((X + 3)) py=$((Y + HEIGHT - 4)) ;;
  esac
  case $dir in *W) left=$((left + dx)) ;; *E) right=$((right + dx)) ;; esac
  case $dir in N*) top=$((top + dy)) ;; S*) bottom=$((bottom + dy)) ;; esac
  xdotool mousemove "$px" "$py"; sleep 0.1; xdotool mousedown 1; sleep 0.1
  for f in $(seq "$steps"); do
    xdotool mousemove $((px + dx * f / steps)) $((py + dy * f / steps)); sleep "$pause"
  done
  sleep 0.1; xdotool mouseup 1
  sleep 1  # a frame that jumps after the release shows by now
  frame
  local off
  for off in $((X - left)) $((Y - top)) $((X + WIDTH - right)) $((Y + HEIGHT - bottom)); do
    if [ "${off#-}" -gt 3 ]; then
      fail "resizing $dir by $dx,$dy in $steps steps: $X $Y ${WIDTH}x$HEIGHT, wanted $left $top $((right - left))x$((bottom - top))"
      return
    fi
  done
  resized=$((resized + 1))
}
resized=0
for dir in N S E W NE NW SE SW; do
  dx=0 dy=0
  case $dir in *W) dx=-150 ;; *E) dx=150 ;; esac
  case $dir in N*) dy=-100 ;; S*) dy=100 ;; esac
  resize_by "$dir" "$dx" "$dy" 2 0.02
  resize_by "$dir" $((-dx)) $((-dy)) 10 0.05
  resize_by "$dir" "$dx" "$dy" 10 0.05
  resize_by "$dir" $((-dx)) $((-dy)) 2 0.02
done
[ "$resized" = 32 ] && pass "every edge and corner grows and shrinks to the pointer, fast and slow" \
  || fail "only $resized of 32 resizes ended at the pointer"
frame
shot "$work/resized.png" "${WIDTH}x${HEIGHT}+0+0"

stop_program
if [ "$failures" -gt 0 ]; then
  echo "ux suite: $failures failure(s)"
  grep -h '^\[tovarin\]' "$work/program.log" || true
  exit 1
fi
echo "ux suite: all passed"
