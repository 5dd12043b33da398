#!/usr/bin/env bash
# The real program as a user meets it, under Xvfb with a window manager and
# the stub service: twenty orb drags in a row all move the orb and a click
# after each opens the panel (also from an orb docked at the right edge); a
# chat at its bottom stays there through collapse and expand, a restart and
# a wider panel; the message box's placeholder paints whole after a send; the
# message box's caret rests, shown, after the desktop's blink time-out and
# blinks again at the next key.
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
# The desktop's caret settings: GTK's own blink time, and a time-out shorter
# than its 10 s so the caret's rest comes soon.
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-cursor-blink-time=1200\ngtk-cursor-blink-timeout=2\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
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
}
stop_program() {
  kill -TERM "$program_pid"
  for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.05; done
  wait "$program_pid" 2>/dev/null || true
}
frame() { eval "$(xdotool getwindowgeometry --shell "$orb")"; }  # sets X Y WIDTH HEIGHT
wait_for() {  # seconds command...: polls the command until it succeeds
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}
at_place() { frame; [ "$X" = "$1" ] && [ "$Y" = "$2" ]; }
move_orb() {  # x y: by the window manager, as another program would
  xdotool windowmove "$orb" "$1" "$2"
  wait_for 10 at_place "$1" "$2" || fail "the orb did not move to $1,$2 (it is at $X,$Y)"
}
pixel() {  # x y, relative to the window: prints "r g b"
  import -window root -crop "1x1+$((X + $1))+$((Y + $2))" -depth 8 txt:- \
    | sed -n '2s/^[^(]*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}
# The page takes the panel's or the orb's shape only after the window has
# taken its size: until then a window of the panel's size shows the orb in a
# corner (the rest is unpainted, black), and one of the orb's size the
# panel's white corner. The panel is light at its left edge; the orb is blue.
panel_shown() {
  frame
  [ "$WIDTH" -gt 64 ] || return 1
  local r g b
  read -r r g b < <(pixel 8 $((HEIGHT / 2)))
  [ $((r + g + b)) -gt 600 ]
}
orb_shown() {
  frame
  [ "$WIDTH" = 64 ] && [ "$HEIGHT" = 64 ] || return 1
  local r g b
  read -r r g b < <(pixel 32 32)
  [ "$b" -gt 150 ] && [ "$r" -lt 150 ]
}
# The orb's place once the program has taken the drop: circle.json is saved
# after the window manager has let go of the window.
drop_saved() {
  frame
  grep -q "\"x\":$X.0,\"y\":$Y.0}" "$XDG_DATA_HOME/app.tovarin.desktop/circle.json" 2>/dev/null
}
# The stub's request log, its bodies' quotes unescaped. (Read whole before it
# is searched: a grep -q that stops early would fail the pipe.)
stub_requests() { curl -s "http://127.0.0.1:$port/__control/requests" | sed 's/\\"/"/g'; }
stub_has() {
  local all
  all=$(stub_requests)
  grep -qF -- "$1" <<<"$all"
}
stub_request_count() { stub_requests | grep -o '"method":' | wc -l; }
has_size() {  # "bigger" or "orb": whether the window is the panel or the orb
  frame
  if [ "$1" = bigger ]; then [ "$WIDTH" -gt 64 ]; else [ "$WIDTH" = 64 ] && [ "$HEIGHT" = 64 ]; fi
}
# The program ignores clicks elsewhere for 400 ms after it expands the panel,
# a timer with nothing to observe: wait_size notes when the panel was seen,
# and a click elsewhere waits out what is left of it.
panel_seen_at=0
wait_size() {  # "bigger" or "orb" [seconds]
  wait_for "${2:-10}" has_size "$1" || return 1
  [ "$1" = orb ] || panel_seen_at=${EPOCHREALTIME/./}
}
# A drag by the pointer, paced like a hand, starting on the orb's centre or at $3,$4.
drag_orb() {  # dx dy [from_x from_y]
  frame
  local x=${3:-$((X + 32))} y=${4:-$((Y + 32))}
  xdotool mousemove "$x" "$y"; sleep 0.1; xdotool mousedown 1; sleep 0.1
  for f in 1 2 3 4 5 6 7 8; do xdotool mousemove $((x + $1 * f / 8)) $((y + $2 * f / 8)); sleep 0.03; done
  sleep 0.1; xdotool mouseup 1
  wait_for 10 drop_saved || fail "the program did not save the orb dropped at $X,$Y"
}
click_orb() { frame; xdotool mousemove $((X + 32)) $((Y + 32)) click 1; }
# A click before the page has booted is lost, and nothing outside the page
# shows that it has: the first click after a start is repeated until the
# panel opens.
open_after_start() {
  for _ in 1 2 3 4 5; do
    click_orb
    wait_size bigger 3 && return 0
  done
  return 1
}
click_elsewhere() {
  local left=$((panel_seen_at + 500000 - ${EPOCHREALTIME/./}))
  [ "$left" -le 0 ] || sleep "$(printf '0.%06d' "$left")"
  xdotool mousemove 1250 30 click 1
}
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

# A picture that shows the same twice in a row, a quarter second apart: what
# the page was drawing is drawn (a reply still coming shows blinking dots).
picture_still() {  # file-prefix WxH+X+Y
  shot "$1-a.png" "$2"
  sleep 0.25
  shot "$1-b.png" "$2"
  same_picture "$1-a.png" "$1-b.png" 0
}

# ---- every press after a drag works
start_program
# The first drag needs the booted page: a panel that opens shows it is.
open_after_start || fail "the panel did not open after the start"
wait_for 10 panel_shown || fail "the page did not take the panel's shape"
click_elsewhere
wait_size orb || fail "the panel did not collapse after the start"
move_orb 300 300
wait_for 10 orb_shown || fail "the page did not take the orb's shape"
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
  wait_for 10 panel_shown || fail "drag $i: the page did not take the panel's shape"
  click_elsewhere
  wait_size orb || fail "drag $i: the panel did not collapse"
  wait_for 10 orb_shown || fail "drag $i: the page did not take the orb's shape"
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
  wait_for 10 panel_shown || fail "the page did not take the panel's shape after a drag from the edge"
  click_elsewhere
  wait_size orb || true
  drag_orb 1000 0
done
[ "$docked_moved" = 3 ] && pass "drags starting on the docked orb move it" || fail "only $docked_moved of 3 drags from the docked orb moved it"

# ---- sign in, then a chat long enough to scroll
move_orb 300 100
wait_for 10 orb_shown || fail "the page did not take the orb's shape for signing in"
click_orb
wait_size bigger || fail "the panel did not open for signing in"
wait_for 10 panel_shown || fail "the page did not take the panel's shape for signing in"
frame
# The form's fields in the default 360 × 540 panel.
xdotool mousemove $((X + WIDTH / 2)) $((Y + 390)) click 1
xdotool type --delay 10 "user@tovarin.test"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 434)) click 1
xdotool type --delay 10 "password"
xdotool key Return
wait_for 30 stub_has 'grant_type=password' || { fail "signing in never reached the service"; exit 1; }
# The chat asks for the account's chats once it is shown.
wait_for 30 stub_has 'action=list' || { fail "the chat was not shown after signing in"; exit 1; }
frame
composer_x=$((X + WIDTH / 2)) composer_y=$((Y + HEIGHT - 34))
xdotool mousemove "$composer_x" "$composer_y" click 1
# The placeholder right of the caret, before anything was typed.
placeholder="200x20+66+$((HEIGHT - 44))"
wait_for 10 picture_still "$work/placeholder-before" "$placeholder" || fail "the message box never held still"
shot "$work/placeholder-before.png" "$placeholder"
for i in $(seq 12); do
  xdotool type --delay 5 "message $i, long enough to take two lines in the panel's bubbles"
  xdotool key Return
  wait_for 30 stub_has "\"message\":\"message $i," || fail "message $i never reached the service"
done
xdotool type --delay 5 "hi"
xdotool key Return
wait_for 30 stub_has '"message":"hi"' || fail "the short message never reached the service"
placeholder_back() {
  shot "$work/placeholder-after.png" "$placeholder"
  same_picture "$work/placeholder-before.png" "$work/placeholder-after.png"
}
wait_for 10 placeholder_back \
  && pass "the placeholder paints whole after a short message" \
  || fail "the placeholder is drawn differently after a send (see $work/placeholder-*.png)"

# The caret (black; the text and the placeholder are not) over 1.6 s, longer
# than a blink: the black pixels of the message box's first line, eight times.
caret_samples() {
  frame
  local out="" _
  for _ in 1 2 3 4 5 6 7 8; do
    out+="$(import -window root -crop "60x30+$((X + 52))+$((Y + HEIGHT - 49))" -depth 8 txt:- | grep -c '#000000') "
    sleep 0.2
  done
  echo "$out"
}
caret_resting() {  # shown in every sample
  local n
  for n in $(caret_samples); do [ "$n" -ge 10 ] || return 1; done
}
caret_blinking() {  # shown in some samples and not in others
  local counts
  counts=$(caret_samples | tr ' ' '\n' | sort -u | grep -c .)
  [ "$counts" -gt 1 ]
}
wait_for 15 caret_resting && pass "the idle message box's caret rests, shown" \
  || fail "the idle message box's caret did not rest shown (samples: $(caret_samples))"
xdotool type --delay 20 "awake"
caret_blinking && pass "a key makes the caret blink again" \
  || fail "the caret did not blink again after a key (samples: $(caret_samples))"
wait_for 15 caret_resting || fail "the caret did not rest again after typing (samples: $(caret_samples))"
xdotool key Return
wait_for 30 stub_has '"message":"awake"' && pass "keys typed at the resting caret all land in the message box" \
  || fail "the message typed at the resting caret did not reach the service whole"

# At the bottom: scrolling further down changes next to nothing on screen (the
# scrollbar shows while scrolling; a chat shown from its top differs whole,
# and stays so).
thread_at_bottom() {  # what
  frame
  local w=$((WIDTH - 30)) h=$((HEIGHT - 130))
  local area="${w}x${h}+5+60"
  wait_for 10 picture_still "$work/thread-still" "$area" || fail "the chat never held still $1"
  shot "$work/thread-now.png" "$area"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  for _ in $(seq 15); do xdotool click 5; done
  scrolled_same() {
    shot "$work/thread-bottom.png" "$area"
    same_picture "$work/thread-now.png" "$work/thread-bottom.png" $((w * h / 50))
  }
  if wait_for 5 scrolled_same; then
    pass "the chat shows its newest message $1"
  else
    fail "the chat is not at its newest message $1 ($(tail -1 "$work/compare.log"))"
  fi
}
thread_at_bottom "after the turns"
click_elsewhere
wait_size orb || fail "the panel did not collapse"
wait_for 10 orb_shown || fail "the page did not take the orb's shape"
click_orb
wait_size bigger || fail "the panel did not reopen"
wait_for 10 panel_shown || fail "the page did not take the panel's shape on reopening"
thread_at_bottom "after collapsing and expanding"

stop_program
requests_before_restart=$(stub_request_count)
start_program
open_after_start || fail "the panel did not open after a restart"
wait_for 10 panel_shown || fail "the page did not take the panel's shape after a restart"
# The restored chat is shown once its thread has come back from the service.
restored_thread_asked() {
  local paths
  paths=$(stub_requests | grep -o '"path":"[^"]*"' | tail -n +$((requests_before_restart + 1)))
  grep -q 'action=load' <<<"$paths"
}
wait_for 30 restored_thread_asked || fail "the restored chat was not asked for"
thread_at_bottom "when the restored chat is opened"

# Wider by the east edge while at the bottom.
frame
east_x=$((X + WIDTH - 3)) east_y=$((Y + HEIGHT / 2))
xdotool mousemove "$east_x" "$east_y"; sleep 0.1; xdotool mousedown 1
for f in $(seq 1 8); do xdotool mousemove $((east_x + 25 * f)) "$east_y"; sleep 0.05; done
xdotool mouseup 1
wider() { frame; [ "$WIDTH" -gt 400 ]; }
wait_for 10 wider || fail "the panel did not grow by its east edge (${WIDTH})"
thread_at_bottom "after the panel was widened"

# ---- every edge and corner, grown and shrunk back, fast and slow: the moved
# edges end where the pointer left them (within 3 px), the others stay.
click_elsewhere
wait_size orb || fail "the panel did not collapse before resizing"
move_orb 460 130
wait_for 10 orb_shown || fail "the page did not take the orb's shape for resizing"
click_orb
wait_size bigger || fail "the panel did not open for resizing"
wait_for 10 panel_shown || fail "the page did not take the panel's shape for resizing"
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
  # Kept: the check is that nothing moves the frame after the release, and no
  # later event can be waited for that would come after such a jump.
  sleep 1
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
warnings=$(toolkit_warnings "$work/program.log")
[ -z "$warnings" ] && pass "the program's log holds no GTK or GLib warning" \
  || fail "the program's log holds toolkit warnings:"$'\n'"$warnings"
if [ "$failures" -gt 0 ]; then
  echo "ux suite: $failures failure(s)"
  grep -h '^\[tovarin\]' "$work/program.log" || true
  exit 1
fi
echo "ux suite: all passed"
