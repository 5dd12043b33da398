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
# Other calls over the bus while an open request of 32 MB comes in: the
# longest answer of a small call that the program's main loop answers
# (org.gtk.Application's Busy property), asked without pause on a
# connection of its own, from before the large request is sent until its
# answer, beside the longest over the second before it.
start_fixture
for round in $(seq 3); do
  /usr/bin/python3 - "$identifier" <<'PY'
import sys, threading, time
from gi.repository import Gio, GLib
app_id = sys.argv[1]
path = "/" + app_id.replace(".", "/")
def connection():
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
probe_bus, large_bus = connection(), connection()
def longest_answer(until):
    longest = 0.0
    while not until():
        began = time.monotonic()
        probe_bus.call_sync(app_id, path, "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", ("org.gtk.Application", "Busy")), None, Gio.DBusCallFlags.NONE, 60000)
        longest = max(longest, time.monotonic() - began)
    return longest * 1000
second = time.monotonic() + 1
quiet = longest_answer(lambda: time.monotonic() > second)
done = threading.Event()
def large():
    try:
        large_bus.call_sync(app_id, path, "org.freedesktop.Application", "Open",
                            GLib.Variant("(asa{sv})", (["tovarin://auth#session=" + "H" * (32 << 20)], {})), None,
                            Gio.DBusCallFlags.NONE, 60000)
    except GLib.Error:
        pass
    done.set()
sender = threading.Thread(target=large)
sender.start()
loaded = longest_answer(done.is_set)
sender.join()
print(f"{loaded:.1f} {quiet:.1f}")
PY
done >"$work/bus-calls"
echo "longest answer to another call over the bus during an open request of 32 MB: $(cut -d' ' -f1 "$work/bus-calls" | sort -n | tr '\n' ' ')ms; in the second before it: $(cut -d' ' -f2 "$work/bus-calls" | sort -n | tr '\n' ' ')ms (3 rounds)"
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
