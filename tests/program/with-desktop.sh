#!/usr/bin/env bash
# Runs a command in the setup the program suite and its benchmark share: Xvfb
# with openbox, a private PulseAudio daemon (tests/support/pulse-daemon.sh),
# no session bus, and data folders of their own, all in a temporary folder given to the
# command as TOVARIN_PROGRAM_WORK and removed afterwards. When
# TOVARIN_PROGRAM_SHOTS names a folder, the screenshots and logs are copied
# there first. On failure the end of the program's log is printed.
#
#   tests/program/with-desktop.sh COMMAND [ARGS...]
set -euo pipefail
cd "$(dirname "$0")/../.."
export TOVARIN_BUILD_DIR="${TOVARIN_BUILD_DIR:-$PWD/build}"
for tool in Xvfb openbox xprop import WebKitWebDriver pulseaudio pactl paplay espeak-ng node; do
  command -v "$tool" >/dev/null || { echo "program suite: $tool is missing"; exit 1; }
done
[ -x "$TOVARIN_BUILD_DIR/src/app/tovarin" ] || { echo "program suite: build the program first"; exit 1; }

source tests/support/work.sh
make_work
before_work_removed() {
  if [ -n "${TOVARIN_PROGRAM_SHOTS:-}" ]; then
    mkdir -p "$TOVARIN_PROGRAM_SHOTS" && cp "$work"/*.png "$work"/*.log "$TOVARIN_PROGRAM_SHOTS"/ 2>/dev/null || true
  fi
}

source tests/support/desktop.sh
source tests/support/pulse-daemon.sh
start_pulse_daemon "$work/pulse"
start_desktop "$work"
# No session bus: a program already running on the caller's bus must never
# take over the one under test as its single instance.
unset DBUS_SESSION_BUS_ADDRESS
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"
export TOVARIN_PROGRAM_WORK="$work"

status=0
"$@" || status=$?
if [ "$status" != 0 ] && [ -f "$work/program.log" ]; then
  echo "---- end of the program's log"
  tail -n 60 "$work/program.log"
fi
exit "$status"
