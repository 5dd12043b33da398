#!/usr/bin/env bash
# The whole program under Xvfb with a window manager and the stub service,
# measured as a user runs it:
#   - launch to the orb window mapped and to the orb drawn (median of 5),
#     beside a bare WebKitGTK window showing the same page started the same way;
#   - resident memory of the program and its web processes with the orb idle
#     (and of the bare window), and after a long chat;
#   - CPU over TOVARIN_BENCH_IDLE_SECONDS (default 60) idle with the orb shown,
#     and with the panel open and the message box focused (its caret blinks
#     until it rests after GTK's default blink time-out of 10 s), beside a bare
#     WebKitGTK window with the same settings and a focused textarea (its caret
#     blinks on), the two taking turns with the focus (median of 8 rounds).
# The program and the bare windows measured for CPU and memory run on one
# core, the same for both (the last this shell may use): on a virtual machine
# a thread woken on another, idle core costs far more than the work it does,
# and how often that happens changes from round to round.
# Xvfb has no GPU: the web view renders in software, as in virtual machines
# and on laptops without a working driver.
#
# Environment: TOVARIN_BUILD_DIR (default build/, a development build),
# TOVARIN_BENCH_IDLE_SECONDS, TOVARIN_BENCH_TURNS (default 100).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${TOVARIN_BUILD_DIR:-$PWD/build}"
program="$build/src/app/tovarin"
probe="$build/bench/program/tovarin-launch-probe"
bare="$build/bench/program/tovarin-bare-webview"
cpu_time="$build/bench/program/tovarin-cpu-time"
idle_seconds="${TOVARIN_BENCH_IDLE_SECONDS:-60}"
turns="${TOVARIN_BENCH_TURNS:-100}"
for tool in Xvfb openbox xdotool curl node taskset; do
  command -v "$tool" >/dev/null || { echo "program bench: $tool is missing"; exit 1; }
done
for file in "$program" "$probe" "$bare" "$cpu_time"; do [ -x "$file" ] || { echo "program bench: $file is missing"; exit 1; }; done
core=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -1 | sed 's/.*-//')

source tests/support/work.sh
make_work
use_private_xdg runtime
# No session bus: a program already running on the caller's bus would take
# the launch as its single instance's, and the one measured would end at once.
unset DBUS_SESSION_BUS_ADDRESS
# An ephemeral port, which the development build takes from TOVARIN_DEV_SERVICE_PORT.
start_stub 0 "program bench"
port=$stub_port
export TOVARIN_DEV_SERVICE_PORT=$port
source tests/support/desktop.sh
start_desktop "$work"

# The page as files, for the bare window, its service and sign-in origins
# pointed at this run's stub as the program points its own copy.
cp -r ui "$work/page"
sed -E "s|^(export const (APP_ORIGIN\|AUTH_URL) = )\".*\";\$|\1\"http://127.0.0.1:$port\";|" \
  "$build/generated/ui/lib/settings.js" >"$work/page/lib/settings.js"

descendants() { local p; for p in $(pgrep -P "$1" || true); do echo "$p"; descendants "$p"; done; }
# CPU time in nanoseconds, every thread's, over the process and its web and
# network processes.
tree_cpu_ns() { "$cpu_time" "$1" $(descendants "$1"); }
cpu_percent() {  # pid seconds
  local before after
  before=$(tree_cpu_ns "$1"); sleep "$2"; after=$(tree_cpu_ns "$1")
  awk -v t=$((after - before)) -v s="$2" 'BEGIN { printf "%.2f", 100 * t / 1e9 / s }'
}
memory_mib() {  # pid → "RSS PSS" in MiB over the process and its descendants
  local rss=0 pss=0 pid value
  for pid in "$1" $(descendants "$1"); do
    value=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null) && rss=$((rss + ${value:-0}))
    value=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null) && pss=$((pss + ${value:-0}))
  done
  awk -v r="$rss" -v p="$pss" 'BEGIN { printf "%.0f %.0f", r / 1024, p / 1024 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
launch() {  # title command... → sets launched_pid, mapped_ms, drawn_ms
  local out
  out=$("$probe" "$@" 2>>"$work/launch.log")
  launched_pid=$(sed -n 's/^pid=\([0-9]*\).*/\1/p' <<<"$out")
  mapped_ms=$(sed -n 's/.*mapped_ms=\([0-9a-z]*\).*/\1/p' <<<"$out")
  drawn_ms=$(sed -n 's/.*drawn_ms=\([0-9a-z]*\).*/\1/p' <<<"$out")
  pids+=("$launched_pid")
}
stop() { kill -TERM "$1" 2>/dev/null || true; for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done; }
# A figure of a program that is gone measures nothing: the bench fails.
still_running() {  # pid what
  # An ended program nobody has reaped yet is still listed, as a zombie.
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null || true)
  [ -n "$state" ] && [ "${state:0:1}" != Z ] && return
  echo "program bench: the program is gone ($2); the end of its log:"
  tail -n 30 "$work/launch.log"
  exit 1
}

measure_launches() {  # label title command...
  local label=$1 mapped=() drawn=()
  shift
  for _ in 1 2 3 4 5; do
    launch "$@"
    mapped+=("$mapped_ms") drawn+=("$drawn_ms")
    sleep 1
    stop "$launched_pid"
    sleep 0.5
  done
  printf '%-34s mapped %4s ms   drawn %4s ms   (runs: drawn %s)\n' "$label" \
    "$(printf '%s\n' "${mapped[@]}" | median)" "$(printf '%s\n' "${drawn[@]}" | median)" "${drawn[*]}"
}

echo "== launch (median of 5)"
measure_launches "the program" Tovarin -- "$program"
measure_launches "bare WebKitGTK window, same page" Bare -- "$bare" Bare "file://$work/page/index.html"

echo "== memory, orb idle (RSS and PSS summed over the process and its web processes)"
launch Bare -- taskset -c "$core" "$bare" Bare "file://$work/page/index.html"
sleep 5
read -r rss pss <<<"$(memory_mib "$launched_pid")"
printf '%-34s RSS %4s MiB   PSS %4s MiB\n' "bare WebKitGTK window, same page" "$rss" "$pss"
stop "$launched_pid"
launch Tovarin -- taskset -c "$core" "$program"
program_pid=$launched_pid
orb=$(xdotool search --onlyvisible --name '^Tovarin$' | head -1)
sleep 5
still_running "$program_pid" "orb idle"
read -r rss pss <<<"$(memory_mib "$program_pid")"
printf '%-34s RSS %4s MiB   PSS %4s MiB\n' "the program" "$rss" "$pss"

echo "== CPU over ${idle_seconds} s (percent of one core, program and web processes)"
cpu=$(cpu_percent "$program_pid" "$idle_seconds")
still_running "$program_pid" "orb idle"
printf '%-34s %s %%\n' "orb shown, idle" "$cpu"

# The sign-in view of the default 360 × 540 panel (its mascot floats), then
# signing in through its form.
xdotool windowmove "$orb" 300 100
sleep 0.3
xdotool mousemove 332 132 click 1
sleep 1.5
xdotool mousemove 900 400
cpu=$(cpu_percent "$program_pid" "$idle_seconds")
still_running "$program_pid" "panel open on the sign-in view"
printf '%-34s %s %%\n' "panel open on the sign-in view" "$cpu"
# Typed slowly: on a busy machine quick keystrokes get lost, the sign-in
# fails and the figures below would measure the sign-in view instead.
xdotool mousemove 480 490 click 1
xdotool type --delay 60 "user@tovarin.test"
xdotool mousemove 480 534 click 1
xdotool type --delay 60 "password"
xdotool key Return
# Signed in once the page calls the service with its new session.
signed_in() { curl -s "http://127.0.0.1:$port/__control/requests" | grep -q '"path":"/api/'; }
for _ in $(seq 200); do signed_in && break; sleep 0.05; done
signed_in || { echo "program bench: signing in never reached the signed-in app"; exit 1; }
sleep 2
# The yardstick: a bare window of the panel's size with the same web view
# settings and nothing but a focused textarea, its caret blinking. The two
# take turns holding the focus over the same rounds, each measured from a
# second after its click, so a machine that gets busier meanwhile weighs on
# both alike.
printf '<!doctype html><textarea autofocus style="width:300px;height:60px"></textarea>' >"$work/textarea.html"
launch Bare -- taskset -c "$core" "$bare" Bare "file://$work/textarea.html" 360 540
bare_pid=$launched_pid
bare_window=$(xdotool search --onlyvisible --name '^Bare$' | head -1)
xdotool windowmove --sync "$bare_window" 800 100
# Rounds of 30 s: the web process does about 10 ms of housekeeping every
# 30 s, and in shorter rounds, taken in turns about as long as that period,
# one window would keep catching it and the other keep missing it.
rounds=8
slice=30
focused=() yardstick=()
# A click on the bare window is a click outside the panel, which collapses it
# to the orb: each round opens it again before focusing the message box.
panel_open() { eval "$(xdotool getwindowgeometry --shell "$orb")"; [ "$WIDTH" -ge 300 ]; }
open_panel() {
  panel_open && return
  xdotool mousemove 332 132 click 1
  for _ in $(seq 100); do panel_open && break; sleep 0.05; done
  panel_open || { echo "program bench: the panel did not open again"; exit 1; }
  sleep 1
}
for _ in $(seq "$rounds"); do
  open_panel
  xdotool mousemove 470 606 click 1
  sleep 1
  xdotool mousemove 1250 780
  focused+=("$(cpu_percent "$program_pid" "$slice")")
  xdotool mousemove 820 120 click 1
  sleep 1
  xdotool mousemove 1250 780
  yardstick+=("$(cpu_percent "$bare_pid" "$slice")")
  still_running "$program_pid" "panel open, message box focused"
done
printf '%-34s %s %%   (rounds of %s s: %s)\n' "panel open, message box focused" \
  "$(printf '%s\n' "${focused[@]}" | median)" "$slice" "${focused[*]}"
printf '%-34s %s %%   (rounds of %s s: %s)\n' "bare WebKitGTK, focused textarea" \
  "$(printf '%s\n' "${yardstick[@]}" | median)" "$slice" "${yardstick[*]}"
stop "$bare_pid"
# The last click on the bare window collapsed the panel again.
open_panel
xdotool mousemove 470 606 click 1
sleep 1
xdotool mousemove 900 400

echo "== memory after a long chat (${turns} turns with long answers)"
answer=$(printf 'A longer answer, as the service gives them: %.0s' $(seq 12))
curl -s -X POST "http://127.0.0.1:$port/__control/chat-script" -H 'content-type: application/json' \
  -d "{\"match\":\"turn\",\"times\":-1,\"answer\":{\"messages\":[{\"content\":\"$answer\"}]}}" >/dev/null
for i in $(seq "$turns"); do
  xdotool type --delay 2 "turn $i of the long chat"
  xdotool key Return
  sleep 0.35
done
# Each chat sends its turns one after another; all of them must reach the
# service, or the figure is not a long chat's.
turns_reached() {
  curl -s "http://127.0.0.1:$port/__control/requests" |
    node -e 'let t = ""; process.stdin.on("data", (d) => (t += d)).on("end", () =>
      console.log(new Set(JSON.parse(t).flatMap((r) => /turn (\d+) of the long chat/.exec(r.body)?.[1] ?? [])).size))'
}
for _ in $(seq 240); do [ "$(turns_reached)" -ge "$turns" ] && break; sleep 0.5; done
reached=$(turns_reached)
still_running "$program_pid" "the long chat"
echo "chat turns that reached the service: $reached of $turns"
[ "$reached" -ge "$turns" ] || { echo "program bench: only $reached of $turns chat turns reached the service"; exit 1; }
sleep 3
read -r rss pss <<<"$(memory_mib "$program_pid")"
printf '%-34s RSS %4s MiB   PSS %4s MiB\n' "the program" "$rss" "$pss"
stop "$program_pid"
