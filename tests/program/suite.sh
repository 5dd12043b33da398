#!/usr/bin/env bash
# The whole program end to end: the real program with its real page on Xvfb
# with openbox, a private PulseAudio daemon speaking into the microphone and
# the output, and the stub service on an ephemeral port; the page is driven
# through WebKitGTK's WebDriver. Screenshots of what is driven are kept in
# TOVARIN_PROGRAM_SHOTS when that is set.
#
# Environment: TOVARIN_BUILD_DIR (default build/).
set -euo pipefail
cd "$(dirname "$0")/../.."
export TOVARIN_BUILD_DIR="${TOVARIN_BUILD_DIR:-$PWD/build}"
for tool in Xvfb openbox xprop WebKitWebDriver pulseaudio pactl paplay espeak-ng sox node; do
  command -v "$tool" >/dev/null || { echo "program suite: $tool is missing"; exit 1; }
done
[ -x "$TOVARIN_BUILD_DIR/src/app/tovarin" ] || { echo "program suite: build the program first"; exit 1; }

work=$(mktemp -d)
pids=()
suite_shell=$BASHPID
cleanup() {
  [ "$BASHPID" = "$suite_shell" ] || return 0
  stop_pulse_daemon
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${TOVARIN_PROGRAM_SHOTS:-}" ]; then
    mkdir -p "$TOVARIN_PROGRAM_SHOTS" && cp "$work"/*.png "$work"/*.log "$TOVARIN_PROGRAM_SHOTS"/ 2>/dev/null || true
  fi
  # Web processes of the program may still be writing their caches.
  rm -rf "$work" 2>/dev/null || { sleep 0.5; rm -rf "$work" 2>/dev/null || true; }
}
trap cleanup EXIT

source tests/support/desktop.sh
source tests/support/pulse-daemon.sh
start_pulse_daemon "$work/pulse"
start_desktop "$work"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"
export TOVARIN_PROGRAM_WORK="$work"

status=0
node --test --test-reporter=spec tests/program/ || status=$?
if [ "$status" != 0 ]; then
  echo "---- program log"
  tail -n 60 "$work/program.log" 2>/dev/null || true
fi
exit "$status"
