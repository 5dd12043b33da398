#!/usr/bin/env bash
# CPU of the page while a recording shows live captions and levels: the real
# program under Xvfb, a PulseAudio daemon of its own with speech playing into
# the microphone and the speakers, the stub service on the build's dev port.
# The bench signs in through the page, starts a recording from the Meetings
# tab and reads the web process's CPU time over a window (60 s by default).
#
#   bench/page/recording-cpu.sh [seconds]
#
# Prints one line per process: its share of one core over the window. The web
# process's figure depends on how the web view paints: with composited layers
# on software GL (Xvfb, VMs) the GL work lands there too;
# WEBKIT_DISABLE_COMPOSITING_MODE=1 in the environment paints without them.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TOVARIN_BUILD_DIR:-$PWD/build}
window=${1:-60}
port=$(sed -n 's/^TOVARIN_DEV_PORT:STRING=//p' "$build/CMakeCache.txt")
origin=$(sed -n 's/^export const APP_ORIGIN = "\(.*\)";$/\1/p' "$build/generated/ui/lib/settings.js")
[ "$origin" = "http://127.0.0.1:$port" ] || { echo "recording-cpu: the build's service is $origin, not the stub's port $port" >&2; exit 1; }

dir=$(mktemp -d)
pids=()
source tests/support/desktop.sh
source tests/support/pulse-daemon.sh
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  stop_pulse_daemon
  rm -rf "$dir" 2>/dev/null || true
}
trap cleanup EXIT
start_desktop "$dir"
start_pulse_daemon "$dir"
export XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config"

node tests/service/stub.mjs --port "$port" >"$dir/stub.log" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$dir/stub.log" 2>/dev/null && break; sleep 0.05; done
"$build/src/app/tovarin" >"$dir/app.log" 2>&1 &
app=$!
pids+=($app)

# The window's frame, once it is mapped: "x y w h".
frame() {
  local id
  id=$(xdotool search --onlyvisible --name '^Tovarin$' 2>/dev/null | tail -1) || return 1
  xdotool getwindowgeometry --shell "$id" | awk -F= '$1 == "X" || $1 == "Y" || $1 == "WIDTH" || $1 == "HEIGHT" {printf "%s ", $2}'
}
click_at() { xdotool mousemove "$1" "$2" click 1; }
for _ in $(seq 100); do f=$(frame || true); [ -n "$f" ] && break; sleep 0.1; done
# The page loads after the window maps; a click before that expands nothing.
for _ in $(seq 20); do
  read -r x y w h <<<"$(frame)"
  [ "$w" -gt 200 ] && break
  sleep 1
  read -r x y w h <<<"$(frame)"
  click_at $((x + w / 2)) $((y + h / 2))
done
sleep 1

# The connect view: e-mail and password fields sit under the mascot and the
# Google button, centred; keyboard from there.
click_at $((x + w / 2)) $((y + 389))
xdotool type --delay 10 user@tovarin.test
xdotool key Tab
xdotool type --delay 10 password
xdotool key Return
sleep 3
# The Meetings tab, then Start recording in the centred hero.
click_at $((x + 116)) $((y + 29))
sleep 1
click_at $((x + w / 2)) $((y + 277))

espeak-ng -w "$dir/you.wav" "Good morning everyone. Let us go through the numbers for this week, starting with sales."
espeak-ng -v en+f3 -w "$dir/others.wav" "Thanks. Sales are up four percent, and the new region opens next month."
(while true; do paplay -d micsink "$dir/you.wav"; sleep 0.4; done) &
(while true; do paplay -d speakers "$dir/others.wav"; sleep 0.7; done) &
sleep 8
import -window root "$dir/recording.png" 2>/dev/null && cp "$dir/recording.png" "${TOVARIN_BENCH_SCREENSHOT:-/dev/null}" 2>/dev/null || true

web=$(pgrep -P "$app" -f WebKitWebProcess | head -1)
[ -n "$web" ] || { echo "recording-cpu: no web process under the program" >&2; exit 1; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
w0=$(ticks "$web"); a0=$(ticks "$app"); t0=$(date +%s.%N)
sleep "$window"
w1=$(ticks "$web"); a1=$(ticks "$app"); t1=$(date +%s.%N)
awk -v dw=$((w1 - w0)) -v da=$((a1 - a0)) -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
  secs = t1 - t0
  printf "web process (page): %.2f%% of one core over %.0f s\n", 100 * dw / hz / secs, secs
  printf "program (capture, captions, uploads): %.2f%% of one core\n", 100 * da / hz / secs
}'
