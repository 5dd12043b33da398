#!/usr/bin/env bash
# Runs the capture CPU benchmark against a PulseAudio daemon of its own, with
# speech playing into both the speakers and the microphone's source.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TOVARIN_BUILD_DIR:-$PWD/build}
dir=$(mktemp -d)
source tests/support/pulse-daemon.sh
trap 'kill $(jobs -p) 2>/dev/null; stop_pulse_daemon; rm -rf "$dir" 2>/dev/null || true' EXIT
start_pulse_daemon "$dir"
espeak-ng -w "$dir/speech.wav" "Good morning. This is the weekly planning meeting. Let us begin with the numbers."
for sink in speakers micsink; do (while true; do paplay -d $sink "$dir/speech.wav"; sleep 0.5; done) & done
"$build/bench/capture/capture_cpu_bench" "$@"
