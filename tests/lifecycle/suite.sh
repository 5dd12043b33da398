#!/usr/bin/env bash
# The program's life with real parts: Xvfb with openbox, a session bus of the
# suite's own, a private PulseAudio daemon and the fixture page of
# tests/lifecycle/fixture. Covers the quit flow (Ctrl+Q, the window manager's
# close, SIGTERM, the X server going away) with and without a recording, the
# single instance with and without a bus (and a lock file that is not a
# file), deep links at launch through tovarin-launch (with a watcher on its
# /proc/PID/cmdline), on the program's own command line, from a second launch,
# through xdg-open and gio, over the bus from a D-Bus activation, and too
# large to be taken, the clipboard (read back with xclip) and opening links
# with a fake default browser. Reports the time from a second launch to the
# panel expanded and from SIGTERM during a recording to the exit.
#
# Environment: TOVARIN_BUILD_DIR (default build/).
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/lifecycle/harness.sh
on_own_session_bus "$@"
build="${TOVARIN_BUILD_DIR:-$PWD/build}"
program="$build/src/app/tovarin"
fixture="$build/tests/lifecycle/tovarin-lifecycle-fixture"
launcher="$build/tests/lifecycle/tovarin-lifecycle-launch"
for tool in Xvfb openbox xdotool xprop xev xclip desktop-file-validate xdg-open xdg-mime gio gdbus dbus-daemon pulseaudio paplay espeak-ng; do
  command -v "$tool" >/dev/null || { echo "lifecycle suite: $tool is missing"; exit 1; }
done
[ -x "$program" ] && [ -x "$fixture" ] || { echo "lifecycle suite: build the program first"; exit 1; }

lifecycle_setup

# ---- the desktop entry
for entry in "$build"/generated/install/*.desktop "$build"/generated/build-tree/*.desktop; do
  if out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ]; then pass "desktop-file-validate $(basename "$(dirname "$entry")")"
  else fail "desktop-file-validate $entry: $out"; fi
done
# Links on the command line reach tovarin-launch beside the program; a
# desktop that activates over D-Bus starts the program by the service file.
for kind in install build-tree; do
  entry="$build/generated/$kind/$identifier.desktop"
  service="$build/generated/$kind/$identifier.service"
  opener=$(sed -n 's/^Exec=\(.*\) %u$/\1/p' "$entry")
  if [ "${opener##*/}" = tovarin-launch ] && grep -qx 'DBusActivatable=true' "$entry" && grep -qx "Name=$identifier" "$service" \
    && grep -qx "Exec=${opener%/*}/tovarin --gapplication-service" "$service"; then
    pass "the $kind entry opens links with tovarin-launch or over the bus, and its service starts the program"
  else
    fail "$kind entry and service: $(cat "$entry" "$service" 2>&1)"
  fi
done
cp "$build"/generated/build-tree/*.desktop "$XDG_DATA_HOME/applications/"
xdg-mime default "$(basename "$build"/generated/build-tree/*.desktop)" x-scheme-handler/tovarin

# A fake default browser: it writes its argument count and arguments.
cat >"$work/browser" <<'SH'
#!/bin/sh
{ echo "$#"; for a in "$@"; do printf '%s\n' "$a"; done; } >"$0.out.tmp" && mv "$0.out.tmp" "$0.out"
SH
chmod +x "$work/browser"
printf '[Desktop Entry]\nType=Application\nName=Fake browser\nExec=%s %%u\nMimeType=x-scheme-handler/https;\n' "$work/browser" \
  >"$XDG_DATA_HOME/applications/fake-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/tovarin=%s\n' \
  "$(basename "$build"/generated/build-tree/*.desktop)" >"$XDG_CONFIG_HOME/mimeapps.list"

wait_line() {  # text [seconds]: a line of the program's log holding text
  local limit=$(( ${2:-10} * 20 ))
  for _ in $(seq "$limit"); do
    grep -qF -- "$1" "$log" && return 0
    sleep 0.05
  done
  return 1
}
watch_root_events() {  # starts xev on the root window's property events; sets $root_events
  xev -root -event property >"$work/root-events.log" 2>&1 &
  root_events=$!
  pids+=("$root_events")
  # xev prints nothing before it listens: a property of the suite's own set on
  # the root shows once it does.
  for _ in $(seq 100); do
    xprop -root -f _TOVARIN_SUITE_PROBE 8s -set _TOVARIN_SUITE_PROBE x
    grep -q '_TOVARIN_SUITE_PROBE' "$work/root-events.log" && return 0
    sleep 0.05
  done
  fail "xev never listened on the root window"
}

# ---- launch link, second launches, xdg-open and gio open
# The launch a desktop makes from the entry's Exec line, watched from its
# first instant: the session text may show only while tovarin-launch blanks
# its arguments, never in the program.
log="$work/fixture-$(now_ms).log"
WATCH_LINK='tovarin://auth#session=LAUNCH-1' /usr/bin/python3 tests/lifecycle/watch_cmdline.py "$work/watch" "$work/watch.stop" \
  "$launcher" 2>"$log" &
app=$!
pids+=("$app")
wait_report "ready" 60 || { fail "the fixture page never became ready"; cat "$log"; exit 1; }
touch "$work/watch.stop"
for _ in $(seq 100); do [ -s "$work/watch" ] && break; sleep 0.05; done
read -r _ program_reads _ launcher_reads _ span <"$work/watch" || true
[ "${program_reads:-x}" = 0 ] && pass "the session text never shows in the program's /proc/PID/cmdline (in the launcher's: $launcher_reads reads over $span µs)" \
  || fail "the session text shows in the program's /proc/PID/cmdline: $(cat "$work/watch" 2>/dev/null)"
reports | grep -qx 'ready "LAUNCH-1"' && pass "the launch link's session is pending for the page at boot, without an event" \
  || fail "launch session: $(reports | head -3)"
reports | grep -q '^expand-request' && fail "the launch link expanded the panel" || true

# The launcher's busy cursor ends when the running instance sends the
# startup-notification "remove" for the launch's id.
watch_root_events
begin=$(now_ms)
code=0
DESKTOP_STARTUP_ID="lifecycle-suite_TIME0" "$launcher" 'TOVARIN://auth#session=LIVE-2' 2>"$work/second.log" || code=$?
if [ "$code" = 0 ] && wait_report "expanded" 10; then
  echo "second launch to the panel expanded: $(( $(now_ms) - begin )) ms"
  events=$(reports | grep -E '^(tovarin-session|expand-request)' | tr '\n' '|')
  [ "$events" = "tovarin-session LIVE-2|expand-request|" ] && pass "a second launch with a link through tovarin-launch exits 0; the first announces the session, then expands" \
    || fail "second launch events: $events"
else
  fail "second launch: code $code, $(cat "$work/second.log")"
fi
for _ in $(seq 100); do grep -q '_NET_STARTUP_INFO_BEGIN' "$work/root-events.log" && break; sleep 0.05; done
grep -q '_NET_STARTUP_INFO_BEGIN' "$work/root-events.log" && pass "the second launch's startup notification is completed" \
  || fail "no startup-notification message on the root window"
kill "$root_events" 2>/dev/null || true
act '{"do":"collapse"}' >/dev/null
[ "$(xdotool search --onlyvisible --name '^Tovarin$' | wc -l)" = 1 ] && pass "one orb" || fail "more than one orb"

# A link whose session text holds every shell metacharacter; each opener
# gets its own ending so that its report is its own.
tricky='tovarin://auth#session=a$(touch${IFS}pwned)`touch${IFS}pwned`;b&c|d"e'"'"'f<g>h*\i'
n=0
for opener in xdg-open "gio open"; do
  n=$((n + 1))
  rm -f pwned
  $opener "$tricky$n" >"$work/opener.log" 2>&1 || true
  if wait_report "tovarin-session ${tricky#*#session=}$n" 15 && reports | grep -qxF "tovarin-session ${tricky#*#session=}$n" && [ ! -e pwned ]; then
    pass "$opener delivers a link with shell metacharacters verbatim"
  else
    fail "$opener: $(reports | grep '^tovarin-session' | tail -1) $(cat "$work/opener.log")"
  fi
  act '{"do":"collapse"}' >/dev/null
done

# Links too large to be a session are refused before they are read, both on
# a command line and over the bus; a link after them still arrives.
huge="tovarin://auth#session=$(head -c 70000 /dev/zero | tr '\0' h)"
"$launcher" "$huge" 2>"$work/huge.log" || true
wait_line "refused links of 70023 bytes (at most 65536)" 10 && pass "a second launch with a link of 70 kB is refused with a line" \
  || fail "70 kB link: $(grep -v fixture "$log" | tail -2)"
# Over the bus a call that large is answered with an error before the
# program works on it at all.
answer=$(/usr/bin/python3 - "$identifier" <<'PY'
import sys
from gi.repository import Gio, GLib
app_id = sys.argv[1]
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
link = "tovarin://auth#session=" + "H" * (32 << 20)
try:
    bus.call_sync(app_id, "/" + app_id.replace(".", "/"), "org.freedesktop.Application", "Open",
                  GLib.Variant("(asa{sv})", ([link], {})), None, Gio.DBusCallFlags.NONE, 60000)
    print("taken")
except GLib.Error as error:
    print(Gio.DBusError.get_remote_error(error))
PY
)
[ "$answer" = org.freedesktop.DBus.Error.LimitsExceeded ] && wait_line "refused a call over the bus of 33554" 30 \
  && pass "an open request over the bus with a link of 32 MB is refused before it is read, with a line" \
  || fail "32 MB link: $answer / $(grep -v fixture "$log" | tail -2)"
gio open 'tovarin://auth#session=AFTER-HUGE' >/dev/null 2>&1 || true
if wait_report "tovarin-session AFTER-HUGE" 15 && ! reports | grep -q '^tovarin-session hh\|^tovarin-session HH'; then
  pass "after them a link arrives, and no refused one reached the page"
else
  fail "after the large links: $(reports | grep '^tovarin-session' | cut -c1-60 | tail -2)"
fi
act '{"do":"collapse"}' >/dev/null

# ---- the clipboard
pair='\ud83d\ude00'
cases=(
  '{"do":"copy","text":"Grüße, 😀 <b>&amp;</b>"}|copy ok null|Grüße, 😀 <b>&amp;</b>'
  '{"do":"copy","unit":"a","times":1000000}|copy ok null|1000000 bytes'
)
for c in "${cases[@]}"; do
  IFS='|' read -r action expected content <<<"$c"
  answer=$(act "$action")
  got=$(xclip -o -selection clipboard 2>/dev/null || true)
  [[ "$content" == *" bytes" ]] && got="$(printf '%s' "$got" | wc -c) bytes"
  [ "$answer" = "$expected" ] && [ "$got" = "$content" ] && pass "copy_text: ${content:0:20}" || fail "copy_text: $answer / ${got:0:40}"
done
printf 'before' | xclip -i -selection clipboard
answer=$(act "{\"do\":\"copy\",\"unit\":\"$pair\",\"times\":500001}")
got=$(xclip -o -selection clipboard 2>/dev/null || true)
[ "$answer" = 'copy error too_long' ] && [ "$got" = before ] && pass "a refused copy leaves the clipboard as it was" \
  || fail "refused copy: $answer / ${got:0:20}"

# ---- opening links
url='https://example.com/a?b=1&c=$(x);`y`|z'"'"'q"'
answer=$(act "{\"do\":\"open\",\"url\":\"${url//\"/\\\"}\"}")
for _ in $(seq 100); do [ -e "$work/browser.out" ] && break; sleep 0.05; done
if [ "$answer" = "open ok null" ] && [ "$(head -1 "$work/browser.out" 2>/dev/null)" = 1 ] && [ "$(sed -n 2p "$work/browser.out")" = "$url" ]; then
  pass "open_url hands an https link to the default browser as one argument"
else
  fail "open_url https: $answer / $(cat "$work/browser.out" 2>/dev/null)"
fi
for refused in 'file:///etc/passwd' 'javascript:alert(1)' 'x-unknown-app:do' 'tovarin://auth#session=x'; do
  answer=$(act "{\"do\":\"open\",\"url\":\"$refused\"}")
  [ "$answer" = "open error only web, mail and phone links can be opened" ] && pass "open_url refuses $refused" || fail "open_url $refused: $answer"
done
answer=$(act '{"do":"open","url":"mailto:someone@example.com"}')
[[ "$answer" == "open error "* ]] && pass "open_url reports a link no application takes (${answer#open error })" || fail "mailto without a handler: $answer"

# ---- Alt+F4 and Ctrl+Q
key_on_orb alt+F4
wait_report "quit-requested {\"recording\":false}" 10 && ended_with "$app" 10 && [ "$ended" = 0 ] \
  && pass "Alt+F4 on the idle orb quits (the page answers quit_now)" || fail "Alt+F4 on the orb: $(reports | tail -3)"

# ---- D-Bus activation: the desktop opens a link over a bus whose service
# starts the program (here the fixture, on a bus of its own)
mkdir -p "$work/services"
printf '[D-BUS Service]\nName=%s\nExec=%s --gapplication-service\n' "$identifier" "$fixture" >"$work/services/$identifier.service"
sed "s|<standard_session_servicedirs */>|<servicedir>$work/services</servicedir>|" /usr/share/dbus-1/session.conf >"$work/bus.conf"
log="$work/activated.log"
env -u DBUS_SESSION_BUS_ADDRESS dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus.address" 2>"$log" &
bus_daemon=$!
pids+=("$bus_daemon")
for _ in $(seq 100); do [ -s "$work/bus.address" ] && break; sleep 0.05; done
bus=$(head -1 "$work/bus.address")
on_bus() { DBUS_SESSION_BUS_ADDRESS="$bus" gdbus call --session "$@"; }
on_bus --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.UpdateActivationEnvironment "{'DBUS_SESSION_BUS_ADDRESS': '$bus'}" >/dev/null
object="/${identifier//.//}"
open_link() {  # link [startup id]
  on_bus --dest "$identifier" --object-path "$object" --method org.freedesktop.Application.Open \
    "['$1']" "{'desktop-startup-id': <'${2:-}'>}" 2>&1 || true
}
answer=$(open_link 'tovarin://auth#session=ACTIVATED-1')
if wait_report "ready" 60 && { reports | grep -q '^ready "ACTIVATED-1"' || wait_report "tovarin-session ACTIVATED-1" 10; } \
  && [ "$(reports | grep -c 'ACTIVATED-1')" = 1 ]; then
  pass "an open request over the bus starts the program (D-Bus activation), whose page gets the session once"
else
  fail "D-Bus activation: $answer / $(tail -5 "$log")"
fi
watch_root_events
open_link 'tovarin://auth#session=ACTIVATED-2' lifecycle-suite_TIME1 >/dev/null
if wait_report "expanded" 10; then
  events=$(reports | grep -E '^(tovarin-session|expand-request)' | tail -2 | tr '\n' '|')
  [ "$events" = "tovarin-session ACTIVATED-2|expand-request|" ] && pass "a link opened over the bus is announced, then the panel expands" \
    || fail "open request events: $events"
  # Reports keep event order: a second delivery of the activating link would
  # have come before this one.
  [ "$(reports | grep -c 'ACTIVATED-1')" = 1 ] || fail "the activating link reached the page again: $(reports | grep 'ACTIVATED-1')"
else
  fail "no expansion after the open request: $(reports | tail -3)"
fi
for _ in $(seq 100); do grep -q '_NET_STARTUP_INFO_BEGIN' "$work/root-events.log" && break; sleep 0.05; done
grep -q '_NET_STARTUP_INFO_BEGIN' "$work/root-events.log" && pass "the open request's startup notification is completed" \
  || fail "no startup-notification message for the open request"
kill "$root_events" 2>/dev/null || true
act '{"do":"collapse"}' >/dev/null
before=$(reports | grep -c '^expand-request' || true)
on_bus --dest "$identifier" --object-path "$object" --method org.freedesktop.Application.Activate "{}" >/dev/null
for _ in $(seq 200); do [ "$(reports | grep -c '^expand-request' || true)" -gt "$before" ] && break; sleep 0.05; done
[ "$(reports | grep -c '^expand-request' || true)" -gt "$before" ] && pass "an activation over the bus expands the running instance" \
  || fail "activation: $(reports | tail -2)"
activated=$(on_bus --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID "$identifier" | tr -dc '0-9 ' | awk '{print $NF}')
kill -TERM "$activated"
for _ in $(seq 200); do kill -0 "$activated" 2>/dev/null || break; sleep 0.05; done
kill -0 "$activated" 2>/dev/null && fail "the activated program did not end on SIGTERM"
kill "$bus_daemon" 2>/dev/null || true

# ---- the lock file is a regular file of ours or nothing
lock="$XDG_DATA_HOME/$identifier/instance.lock"
rm -f "$lock"
ln -s "$work/lock-target" "$lock"
start_fixture
[ ! -e "$work/lock-target" ] && wait_line "instance.lock is not a regular file; remove it" 1 \
  && pass "a link at the lock is not followed; with a bus the program still starts, and says so" \
  || fail "lock link: $(grep -v fixture "$log" | tail -2)"
kill -TERM "$app"
ended_with "$app" 10
rm -f "$lock"
mkdir "$lock"
code=0
env -u DBUS_SESSION_BUS_ADDRESS "$fixture" 2>"$work/nolock.log" || code=$?
if [ "$code" = 1 ] && grep -q 'is not a regular file' "$work/nolock.log" && grep -q 'not starting' "$work/nolock.log" \
  && [ -z "$(orb_window)" ]; then
  pass "with a folder at the lock and no bus the program does not start, and says why"
else
  fail "folder at the lock: code $code, $(cat "$work/nolock.log")"
fi
rmdir "$lock"

# A session text on the program's own command line, its marker split by a
# tab, is blanked there and still reaches the page.
start_fixture "$(printf 'tovarin://auth#ses\tsion=DIRECT-1')"
reports | grep -qx 'ready "DIRECT-1"' && pass "a link on the program's own command line is pending for the page" \
  || fail "direct launch: $(reports | head -2)"
if tr '\0' '\n' </proc/"$app"/cmdline | grep -q 'DIRECT-1'; then fail "the session text shows in /proc/$app/cmdline"
else pass "the program blanks a session marker split by a tab in its /proc/PID/cmdline"; fi
second_log="$work/nobus.log"
code=0
env -u DBUS_SESSION_BUS_ADDRESS "$program" 2>"$second_log" || code=$?
# The second program has ended; the first one's orb is all that may show.
for _ in $(seq 100); do [ -n "$(orb_window)" ] && break; sleep 0.05; done
if [ "$code" = 0 ] && grep -q 'already running' "$second_log" && [ "$(xdotool search --onlyvisible --name '^Tovarin$' | wc -l)" = 1 ]; then
  pass "without a session bus the lock file keeps a second orb out"
else
  fail "no bus: code $code, $(cat "$second_log")"
fi

meeting=0f8fad5b-d9cb-469f-a165-70867728950e
record_until_audio_waits "$meeting"
act '{"do":"collapse"}' >/dev/null
key_on_orb alt+F4
wait_report 'quit-requested {"recording":true}' 10 && quit_started=1 || quit_started=""
reports | grep -E '^(expand-request|quit-requested)' | tail -2 | tr '\n' '|' | grep -qx 'expand-request|quit-requested {"recording":true}|' \
  && pass "the panel is expanded before the page is asked" || fail "order: $(reports | tail -4 | tr '\n' '|')"
# The program still runs when it answers a later request: the second Alt+F4
# becomes a collapse-request, and the page's collapse goes through the program
# and reports "collapsed". An exit from either Alt+F4 comes before that.
collapsed=$(reports | grep -c '^collapsed$' || true)
key_on_orb alt+F4
wait_report "collapse-request" 5 || fail "no collapse-request"
for _ in $(seq 100); do [ "$(reports | grep -c '^collapsed$' || true)" -gt "$collapsed" ] && break; sleep 0.05; done
[ "$(reports | grep -c '^collapsed$' || true)" -gt "$collapsed" ] && kill -0 "$app" 2>/dev/null && running=1 || running=""
[ -n "$quit_started" ] && [ -n "$running" ] \
  && pass "Alt+F4 on the orb while recording starts the quit flow" || fail "Alt+F4 while recording: $(reports | tail -3)"
[ -n "$running" ] && pass "Alt+F4 on the expanded panel collapses it" || fail "Alt+F4 on the panel ended the program"
key_on_orb ctrl+q
ended_with "$app" 10
code=$ended
state=$(meeting_state "$meeting")
[ "$code" = 0 ] && [[ "$state" == "stopped "* ]] && [ "${state#* }" -gt 0 ] \
  && pass "a second quit exits at once; the meeting is stopped with its audio pending ($state)" || fail "second quit: code $code, $state"

# ---- Ctrl+Q twice from the expanded panel
start_fixture
meeting=7c9e6679-7425-40de-944b-e07fc1f90ae7
record_until_audio_waits "$meeting"
key_on_orb ctrl+q
wait_report 'quit-requested {"recording":true}' 10 || fail "Ctrl+Q while recording: $(reports | tail -3)"
reports | grep -E '^(expand-request|quit-requested)' | tail -2 | tr '\n' '|' | grep -qx 'expand-request|quit-requested {"recording":true}|' \
  && pass "Ctrl+Q while recording: expand-request, then quit-requested true" || fail "order: $(reports | tail -4 | tr '\n' '|')"
key_on_orb ctrl+q
ended_with "$app" 10
[ "$ended" = 0 ] && pass "Ctrl+Q twice exits at once" || fail "Ctrl+Q twice: $ended"

# ---- SIGTERM while recording
start_fixture
meeting=6ba7b810-9dad-41d1-80b4-00c04fd430c8
record_until_audio_waits "$meeting"
begin=$(now_ms)
kill -TERM "$app"
ended_with "$app" 10
code=$ended
echo "SIGTERM during a recording to exit: $(( $(now_ms) - begin )) ms"
state=$(meeting_state "$meeting")
[ "$code" = 0 ] && [[ "$state" == "stopped "* ]] && [ "${state#* }" -gt 0 ] \
  && pass "SIGTERM while recording exits 0; meeting stopped, audio kept ($state)" || fail "SIGTERM: code $code, $state"

# ---- the X server goes away while recording
start_fixture
meeting=6ba7b811-9dad-41d1-80b4-00c04fd430c8
record_until_audio_waits "$meeting"
for pid in "${pids[@]}"; do [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = Xvfb ] && kill -KILL "$pid"; done
ended_with "$app" 15
code=$ended
state=$(meeting_state "$meeting")
[ "$code" = 0 ] && [[ "$state" == "stopped "* ]] && [ "${state#* }" -gt 0 ] \
  && pass "losing the X server while recording exits 0; meeting stopped, audio kept ($state)" || fail "X server lost: code $code, $state, $(grep -v fixture "$log" | tail -3)"

[ "$failures" = 0 ] && echo "lifecycle suite: all passed" || { echo "lifecycle suite: $failures failed"; exit 1; }
