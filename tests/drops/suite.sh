#!/usr/bin/env bash
# Drops and the file picker in the real program under Xvfb and openbox, with
# a GTK drag source of our own driven by xdotool: a drag over the orb and out
# again, drops on the orb and on the panel with ids from 1, seven files, a
# FIFO, a file named by another host, network and malformed links answered
# each by name, a move-drag that must leave its source in place, three drops
# of PDFs made while the earlier ones still convert (a slow stand-in for the
# PDF-text child; converter children counted with ps), and no navigation of
# the web view; then the picker's real dialog:
# transient for the main window, a typed path, a second call answering
# "busy", a click elsewhere that must not collapse the panel, Escape, and the
# keyboard back on the panel.
#
# Environment: TOVARIN_BUILD_DIR (default build/).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${TOVARIN_BUILD_DIR:-$PWD/build}"
fixture="$build/tests/drops/tovarin-drops-fixture"
source_py="$PWD/tests/drops/drag_source.py"
for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "drops suite: $tool is missing"; exit 1; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0")' 2>/dev/null || { echo "drops suite: python3-gi is missing"; exit 1; }
[ -x "$fixture" ] || { echo "drops suite: build tovarin-drops-fixture first"; exit 1; }
pdf_helper="$build/src/app/tovarin-pdf-text"
[ -x "$pdf_helper" ] || { echo "drops suite: build tovarin-pdf-text first"; exit 1; }

source tests/support/work.sh
make_work

# The program runs from a copy beside a PDF-text child that waits 8 s before
# it hands over to the real one: slow enough that drops made one after another
# overlap their conversions, even when a drag takes seconds on a busy machine.
mkdir -p "$work/bin"
cp "$fixture" "$work/bin/"
fixture="$work/bin/$(basename "$fixture")"
printf '#!/bin/bash\nsleep 8\nexec %q "$@"\n' "$pdf_helper" >"$work/bin/tovarin-pdf-text"
chmod +x "$work/bin/tovarin-pdf-text"
use_private_xdg runtime
source tests/support/desktop.sh
start_desktop "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

log="$work/fixture.log"
"$fixture" 2>"$log" &
fixture_pid=$!
pids+=($fixture_pid)
seen=0  # lines of the log already looked at by expect()
# expect TEXT [SECONDS]: a fixture line holding TEXT after the last one matched.
expect() {
  local tries=$(( ${2:-5} * 20 ))
  for _ in $(seq "$tries"); do
    local hit
    hit=$(tail -n +"$((seen + 1))" "$log" | grep -n -F -m1 "drops fixture: $1" || true)
    if [ -n "$hit" ]; then
      seen=$((seen + ${hit%%:*}))
      return 0
    fi
    sleep 0.05
  done
  return 1
}
check() {  # check TEXT WHAT [SECONDS]
  if expect "$1" "${3:-5}"; then pass "$2"; else fail "$2 (no \"$1\")"; tail -n 5 "$log"; fi
}
expect ready 20 || { fail "the fixture page never got ready"; cat "$log"; exit 1; }
main_window=$(xdotool search --onlyvisible --name '^Tovarin$' | head -1)

centre() {  # centre WINDOW → "x y"
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}

source_pid=""
source_log=""
source_win=""
# start_source URI... : a drag source window offering the URIs.
start_source() {
  stop_source
  source_log="$work/source-$RANDOM.log"
  /usr/bin/python3 "$source_py" "$@" >"$source_log" 2>&1 &
  source_pid=$!
  pids+=($source_pid)
  for _ in $(seq 100); do grep -q ready "$source_log" && break; sleep 0.05; done
  # This source's own window (the last one may still be going away), placed
  # once the window manager has mapped it: WM_STATE Normal. A search fails
  # when a window vanishes while it walks the tree; it is simply tried again.
  source_win=""
  for _ in $(seq 200); do
    source_win=$(xdotool search --all --onlyvisible --pid "$source_pid" --name '^drag-source$' 2>/dev/null | head -1 || true)
    [ -n "$source_win" ] && xprop -id "$source_win" WM_STATE 2>/dev/null | grep -q 'window state: Normal' && break
    sleep 0.05
  done
}
stop_source() {
  [ -n "$source_pid" ] && kill "$source_pid" 2>/dev/null || true
  source_pid=""
}
# The drags the source has seen end (drop, refusal or cancel).
drags_ended() { grep -c '^end ' "$source_log" || true; }
# Whether the icon of the source's last drag is gone: it outlives the drag's
# end while it slides back after a refused drop. Besides its own window the
# source then shows only GTK's off-screen helper. A window that vanishes
# while it is looked at counts as not yet gone; the caller asks again.
drag_icon_gone() {
  local listed w geometry X Y WIDTH HEIGHT SCREEN WINDOW
  listed=$(xdotool search --onlyvisible --pid "$source_pid" 2>/dev/null) || return 1
  for w in $listed; do
    [ "$w" = "$source_win" ] && continue
    geometry=$(xdotool getwindowgeometry --shell "$w" 2>/dev/null) || return 1
    eval "$geometry"
    [ "$X" -lt 0 ] || return 1
  done
}
# drag TO_X TO_Y [RELEASE_X RELEASE_Y]: from the source's centre to the point,
# in steps, then (when given) on to the release point; the button is released
# there. A modifier in $drag_key is held throughout.
drag_key=""
drag() {
  local sx sy ended
  ended=$(drags_ended)
  read -r sx sy < <(centre "$source_win")
  xdotool mousemove "$sx" "$sy"
  sleep 0.2
  [ -n "$drag_key" ] && xdotool keydown "$drag_key"
  xdotool mousedown 1
  sleep 0.1
  local tx=$1 ty=$2
  for i in $(seq 1 10); do
    xdotool mousemove "$((sx + (tx - sx) * i / 10))" "$((sy + (ty - sy) * i / 10))"
    sleep 0.04
  done
  xdotool mousemove "$((tx + 2))" "$((ty + 2))"
  sleep 0.4
  if [ $# -ge 4 ]; then
    for i in $(seq 1 10); do
      xdotool mousemove "$((tx + ($3 - tx) * i / 10))" "$((ty + ($4 - ty) * i / 10))"
      sleep 0.04
    done
    sleep 0.4
  fi
  xdotool mouseup 1
  [ -n "$drag_key" ] && xdotool keyup "$drag_key"
  # The next gesture starts once this drag is over at the source and its
  # icon is gone from where the next press lands; whatever the drop asked of
  # the source (a delete) came before its end.
  for _ in $(seq 200); do
    [ "$(drags_ended)" -gt "$ended" ] && drag_icon_gone && break
    sleep 0.05
  done
}

files="$work/files"
mkdir -p "$files"
for i in 1 2 3 4 5 6 7; do echo "text of file $i" >"$files/f$i.txt"; done
echo "keep me" >"$files/moved.txt"
echo "a local file of the same path" >"$files/remote.txt"
mkfifo "$files/pipe.txt"
uri() { echo "file://$files/$1"; }

read -r ox oy < <(centre "$main_window")

# Over the orb and out again: the highlight comes and goes, nothing drops.
start_source "$(uri f1.txt)"
read -r sx sy < <(centre "$source_win")
drag "$ox" "$oy" "$sx" "$sy"
check 'drag {"over":true}' "a drag over the orb highlights"
check 'drag {"over":false}' "leaving the orb ends the highlight"

# A drop on the orb. The program tells of its highlight only after anything
# the drag before it did: up to that line, no drop may have been announced.
drag "$ox" "$oy"
check 'drag {"over":true}' "the next drag over the orb highlights"
if head -n "$seen" "$log" | grep -q -e 'drops fixture: dropped' -e 'drops fixture: drag {"drop":'; then
  fail "a drag that left dropped something"
else
  pass "a drag that left drops nothing"
fi
check 'drag {"drop":1,"over":false}' "the first drop of the run is announced as 1"
check 'dropped 1 {"files":["f1.txt:text of file 1"],"errors":[]} at /index.html' "the orb's drop is read"

# The panel.
xdotool key ctrl+shift+space
check expanded "the shortcut expands the panel" 20
# On a loaded machine the window manager applies the panel's frame a while
# after the page says so, and the panel is sized, then placed: its centre is
# read once the window is wider than the orb and reads the same three times
# running.
frame="" same=0
for _ in $(seq 200); do
  eval "$(xdotool getwindowgeometry --shell "$main_window")"
  now="$X $Y $WIDTH $HEIGHT"
  if [ "$WIDTH" -gt 200 ] && [ "$now" = "$frame" ]; then same=$((same + 1)); else same=0; fi
  frame=$now
  [ "$same" -ge 2 ] && break
  sleep 0.05
done
read -r px py < <(centre "$main_window")

args=()
for i in 1 2 3 4 5 6 7; do args+=("$(uri "f$i.txt")"); done
start_source "${args[@]}"
drag "$px" "$py"
check 'drag {"drop":2,"over":false}' "a drop on the panel takes id 2"
check 'dropped 2 {"files":["f1.txt:text of file 1","f2.txt:text of file 2","f3.txt:text of file 3","f4.txt:text of file 4","f5.txt:text of file 5"],"errors":["f6.txt:too_many","f7.txt:too_many"]}' \
  "seven files give five and two refused"

start_source "$(uri pipe.txt)" "file://some-other-host$files/remote.txt" "https://example.com/page.txt" "$(uri f2.txt)"
drag "$px" "$py"
check 'dropped 3 {"files":["f2.txt:text of file 2"],"errors":["pipe.txt:unsupported","remote.txt:unreadable","page.txt:unreadable"]}' \
  "a FIFO, another host's file and a web address are refused" 10

# Nothing but links no local file comes from: still a drop, each one named.
start_source "smb://server/share/Q3%20plan.pdf" "sftp://me@host/home/u/notes.txt" "$(uri 'nul%00.txt')" "$(uri 'a%2Fb.txt')"
drag "$px" "$py"
check 'drag {"over":true}' "network links highlight the drop"
check 'drag {"drop":4,"over":false}' "a drop of network links takes an id"
check 'dropped 4 {"files":[],"errors":["Q3 plan.pdf:unreadable","notes.txt:unreadable","nul%00.txt:unreadable","a%2Fb.txt:unreadable"]}' \
  "network shares and paths with an escaped NUL or slash are each answered unreadable" 10

start_source "$(uri moved.txt)"
drag_key=shift drag "$px" "$py"
check 'dropped 5 {"files":["moved.txt:keep me"],"errors":[]}' "a move-drag is read"
# drag() returned once the source saw the drag end, after any delete asked of it.
if ! grep -q "suggested=move" "$source_log"; then
  fail "the drag source did not ask for a move"
elif [ -f "$files/moved.txt" ] && ! grep -q delete "$source_log"; then
  pass "a move-drag is taken as a copy: the source keeps its file"
else
  fail "the source was asked to delete what it dragged"
fi

# Three drops of two PDFs each, made while the earlier ones still convert
# (without a limit three children would run at once): every PDF is answered
# with its text, and no more than two converter children of the program run
# at once (counted with ps meanwhile).
for i in 1 2; do
  printf '%%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >> endobj\n4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n5 0 obj << /Length 42 >> stream\nBT /F1 12 Tf 72 720 Td (Document %s) Tj ET\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%%%EOF\n' "$i" >"$files/d$i.pdf"
done
children="$work/children"
(
  while kill -0 "$fixture_pid" 2>/dev/null; do
    ps --ppid "$fixture_pid" -o comm= | grep -c '^tovarin-pdf-te' || true
    sleep 0.05
  done >"$children"
) &
sampler=$!
pids+=($sampler)
start_source "$(uri d1.pdf)" "$(uri d2.pdf)"
for _ in 1 2 3; do drag "$px" "$py"; done
for n in 6 7 8; do
  check "dropped $n {\"files\":[\"d1.pdf:Document 1\",\"d2.pdf:Document 2\"],\"errors\":[]}" \
    "drop $n of two PDFs is answered with their text" 60
done
kill "$sampler" 2>/dev/null || true
most=$(sort -n "$children" | tail -1)
if [ "${most:-0}" = 2 ]; then
  pass "at most two converter children ran at once ($(wc -l <"$children") counts)"
else
  fail "the most converter children seen at once was ${most:-none}, not 2"
fi

stop_source
if grep -q "refused a navigation" "$log"; then fail "the web view tried to open a dropped file"; else pass "no drop navigated the web view"; fi

# find_dialog: sets `dialog` to the picker's window once it shows (empty if
# it never does).
find_dialog() {
  dialog=""
  for _ in $(seq 100); do
    dialog=$(xdotool search --onlyvisible --name '^Attach files$' 2>/dev/null | head -1 || true)
    [ -n "$dialog" ] && return 0
    sleep 0.05
  done
}
# dialog_on_screen: whether the dialog, its frame included, lies whole on the
# 1280 × 800 screen.
dialog_on_screen() {
  local X Y WIDTH HEIGHT l r t b info
  info=$(xwininfo -id "$dialog" 2>/dev/null) || return 1
  X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  WIDTH=$(sed -n 's/.*Width: *//p' <<<"$info")
  HEIGHT=$(sed -n 's/.*Height: *//p' <<<"$info")
  IFS=', ' read -r l r t b < <(xprop -id "$dialog" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p')
  geometry="${X} ${Y} ${WIDTH}x${HEIGHT}, frame ${l:-0} ${r:-0} ${t:-0} ${b:-0}"
  [ $((X - ${l:-0})) -ge 0 ] && [ $((Y - ${t:-0})) -ge 0 ] &&
    [ $((X + WIDTH + ${r:-0})) -le 1280 ] && [ $((Y + HEIGHT + ${b:-0})) -le 800 ]
}
# has_keyboard WINDOW: whether the window becomes the active one.
has_keyboard() {
  for _ in $(seq 100); do
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# The picker: a click on the panel asks twice; the second call is busy.
xdotool mousemove "$px" "$py" click 1
check "pick 2 failed busy" "a second pick while the dialog is open answers busy" 10
find_dialog
if [ -z "$dialog" ]; then
  fail "no file dialog"
else
  transient=$(xprop -id "$dialog" WM_TRANSIENT_FOR | grep -o '0x[0-9a-f]*' || true)
  if [ -n "$transient" ] && [ "$((transient))" = "$main_window" ]; then pass "the dialog is transient for the main window"; else fail "WM_TRANSIENT_FOR is '$transient', not $main_window"; fi
  if has_keyboard "$dialog"; then pass "the dialog has the keyboard"; else fail "the dialog did not get the keyboard"; fi
  geometry=""
  settled=""
  for _ in $(seq 40); do dialog_on_screen && { settled=1; break; }; sleep 0.05; done
  if [ -n "$settled" ]; then pass "the dialog opens whole on the panel's screen ($geometry)"; else fail "the dialog lies past the screen's edge ($geometry)"; fi
  # "/" opens the location bar, which takes a moment to come; it completes as
  # it is typed, so Return waits for it to settle.
  xdotool type "/"
  sleep 0.6  # the location bar lives inside the dialog: nothing outside it can see it come
  xdotool type --delay 30 "${files#/}/f3.txt"
  sleep 1  # likewise its completion: nothing outside the dialog can see it settle
  xdotool key Return
  check 'picked 1 {"files":["f3.txt:text of file 3"],"errors":[]}' "a typed path and Return pick the file" 10
fi

xdotool mousemove "$px" "$py" click 1
check "pick 2 failed busy" "busy again while the second dialog is open" 10
find_dialog
# A click elsewhere while the dialog is open must not collapse the panel. The
# program takes the click before the Escape that follows it, so a collapse
# request it made would be logged before Escape's empty batch.
xdotool mousemove 1250 400 click 1
[ -n "$dialog" ] && xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key Escape
check 'picked 1 {"files":[],"errors":[]}' "Escape answers an empty batch" 10
if head -n "$seen" "$log" | grep -q 'drops fixture: collapse-request'; then fail "a click elsewhere with the dialog open asked to collapse"; else pass "the click-elsewhere rule sees the dialog as open"; fi
if has_keyboard "$main_window"; then pass "the expanded panel gets the keyboard back"; else fail "the panel did not get the keyboard back"; fi

warnings=$(toolkit_warnings "$log")
[ -z "$warnings" ] && pass "the fixture's log holds no GTK or GLib warning" \
  || fail "the fixture's log holds toolkit warnings:"$'\n'"$warnings"

echo "drops suite: $failures failure(s)"
[ "$failures" -eq 0 ]
