#!/usr/bin/env bash
# Times the two moments of the program's life a user waits on, over several
# rounds, with the lifecycle suite's fixture and real parts (Xvfb, openbox, a
# session bus, PulseAudio with speech playing): a second launch until the
# running instance's panel is expanded, and SIGTERM during a recording until
# the process has ended (its recording closed on disk). Prints min, median
# and max in milliseconds. Then how long other calls over the bus wait while
# an open request of 32 MB comes in (3 rounds). Last, how long a launch
# link's session text can be read in /proc/PID/cmdline by any local user,
# through tovarin-launch (the desktop entry's way) and, for comparison, on
# the program's own command line: the span from the first to the last read
# of a watcher that reads it without pause, in microseconds.
#
# Environment: TOVARIN_BUILD_DIR (default build/), ROUNDS (default 7).
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/lifecycle/harness.sh
on_own_session_bus "$@"
build="${TOVARIN_BUILD_DIR:-$PWD/build}"
program="$build/src/app/tovarin"
fixture="$build/tests/lifecycle/tovarin-lifecycle-fixture"
launcher="$build/tests/lifecycle/tovarin-lifecycle-launch"
rounds="${ROUNDS:-7}"
lifecycle_setup

summary() {  # name values...
  local name=$1
  shift
  local sorted
  mapfile -t sorted < <(printf '%s\n' "$@" | sort -n)
  echo "$name: min ${sorted[0]} ms, median ${sorted[$(( ${#sorted[@]} / 2 ))]} ms, max ${sorted[-1]} ms (${#sorted[@]} rounds)"
}

expand_ms=()
sigterm_ms=()
for round in $(seq "$rounds"); do
  start_fixture
  before=$(reports | grep -c '^expanded' || true)
  begin=$(now_ms)
  "$program" 2>/dev/null
  for _ in $(seq 2000); do
    [ "$(reports | grep -c '^expanded' || true)" -gt "$before" ] && break
    sleep 0.005
  done
  expand_ms+=($(( $(now_ms) - begin )))
  act '{"do":"collapse"}' >/dev/null

  record_until_audio_waits "$(printf '%08x-0000-4000-8000-%012x' "$round" "$round")"
  begin=$(now_ms)
  kill -TERM "$app"
  ended_with "$app" 20
  sigterm_ms+=($(( $(now_ms) - begin )))
  [ "$ended" = 0 ] || echo "round $round: exit code $ended"
done
summary "second launch to the panel expanded" "${expand_ms[@]}"
summary "SIGTERM during a recording to exit" "${sigterm_ms[@]}"

visible_us() {  # program: one watched launch with a link; prints the span
  rm -f "$work/watch" "$work/watch.stop"
  log="$work/fixture-$(now_ms).log"
  WATCH_LINK='tovarin://auth#session=BENCH-SECRET' /usr/bin/python3 tests/lifecycle/watch_cmdline.py "$work/watch" \
    "$work/watch.stop" "$1" 2>"$log" &
  app=$!
  pids+=("$app")
  wait_report 'ready "BENCH-SECRET"' 60 || echo "a watched launch never reached the page" >&2
  touch "$work/watch.stop"
  for _ in $(seq 100); do [ -s "$work/watch" ] && break; sleep 0.05; done
  kill -TERM "$app"
  ended_with "$app" 20
  cut -d' ' -f6 "$work/watch"
}
summary_us() {  # name values...
  local name=$1
  shift
  local sorted
  mapfile -t sorted < <(printf '%s\n' "$@" | sort -n)
  echo "$name: min ${sorted[0]} µs, median ${sorted[$(( ${#sorted[@]} / 2 ))]} µs, max ${sorted[-1]} µs (${#sorted[@]} rounds)"
}
# Other calls while an open request of 32 MB comes in over the bus: the
# longest answer the page gets to a command its main loop answers (orb_state,
# asked without pause for 4 s from before the request is sent), and the
# longest answer to a small call over the bus (org.gtk.Application's Busy
# property, which the main loop answers too, asked without pause on a
# connection of its own until the large request's answer); each beside the
# same without the large request.
start_fixture
bus_probe() {  # large: "32" sends the request of 32 MB, "0" none
  /usr/bin/python3 - "$identifier" "$1" <<'PY'
import subprocess, sys, time
from gi.repository import Gio, GLib
app_id, mib = sys.argv[1], int(sys.argv[2])
path = "/" + app_id.replace(".", "/")
# The large request goes from a process of its own, so that building it
# never holds up the probe's own calls.
sender = subprocess.Popen([sys.executable, "-c", f'''
import time
from gi.repository import Gio, GLib
if {mib}:
    link = "tovarin://auth#session=" + "H" * ({mib} << 20)
    try:
        Gio.bus_get_sync(Gio.BusType.SESSION).call_sync("{app_id}", "{path}", "org.freedesktop.Application", "Open",
            GLib.Variant("(asa{{sv}})", ([link], {{}})), None, Gio.DBusCallFlags.NONE, 60000)
    except GLib.Error:
        pass
else:
    time.sleep(1)
'''])
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
longest = 0.0
while sender.poll() is None:
    began = time.monotonic()
    bus.call_sync(app_id, path, "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", ("org.gtk.Application", "Busy")), None, Gio.DBusCallFlags.NONE, 60000)
    longest = max(longest, time.monotonic() - began)
print(f"{longest * 1000:.1f}")
PY
}
page_loaded=() page_quiet=() bus_loaded=() bus_quiet=()
for round in 1 2 3; do
  for large in 32 0; do
    act "{\"do\":\"probe\",\"ms\":4000,\"tag\":\"$round-$large\"}" >"$work/page-probe" &
    asking=$!
    wait_report "probing $round-$large" 10
    bus_ms=$(bus_probe "$large")
    wait "$asking"
    page_ms=$(sed -n 's/^probe ok \([0-9.]*\).*/\1/p' "$work/page-probe" | awk '{ printf "%.1f", $1 }')
    if [ "$large" = 32 ]; then page_loaded+=("$page_ms") bus_loaded+=("$bus_ms"); else page_quiet+=("$page_ms") bus_quiet+=("$bus_ms"); fi
  done
done
echo "longest answer to the page's orb_state: ${page_loaded[*]} ms with an open request of 32 MB coming in, ${page_quiet[*]} ms without (3 rounds)"
echo "longest answer to another call over the bus: ${bus_loaded[*]} ms with an open request of 32 MB coming in, ${bus_quiet[*]} ms without (3 rounds)"
kill -TERM "$app"
ended_with "$app" 20

launcher_us=()
direct_us=()
for round in $(seq "$rounds"); do
  launcher_us+=("$(visible_us "$launcher")")
  direct_us+=("$(visible_us "$fixture")")
done
summary_us "session text readable in /proc/PID/cmdline through tovarin-launch" "${launcher_us[@]}"
summary_us "session text readable in /proc/PID/cmdline on the program's own command line" "${direct_us[@]}"
