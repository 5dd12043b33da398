#!/usr/bin/env bash
# Runs the capture benchmarks against a PulseAudio daemon of its own: the CPU
# benchmark with speech playing into both the speakers and the microphone's
# source, then the output-switch benchmark with a second output ("headset")
# and a tone playing into both outputs. Arguments go to both benchmarks.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TOVARIN_BUILD_DIR:-$PWD/build}
dir=$(mktemp -d)
source tests/support/pulse-daemon.sh
trap 'kill $(jobs -p) 2>/dev/null; stop_pulse_daemon; rm -rf "$dir" 2>/dev/null || true' EXIT
start_pulse_daemon "$dir"
espeak-ng -w "$dir/speech.wav" "Good morning. This is the weekly planning meeting. Let us begin with the numbers."
speech=()
for sink in speakers micsink; do (while true; do paplay -d $sink "$dir/speech.wav"; sleep 0.5; done) & speech+=($!); done
"$build/bench/capture/capture_cpu_bench" "$@"

kill "${speech[@]}"
pactl load-module module-null-sink sink_name=headset >/dev/null
sox -n -r 48000 -c 1 "$dir/tone.wav" synth 60 sine 440 vol 0.3
# Call programs ask the sound server for little latency (40 ms here). A null
# sink that plays only streams with paplay's 2 s buffer renders in 2 s blocks,
# and its monitor delivers nothing to a new recording until the next block.
for sink in speakers headset; do (while true; do paplay --latency-msec=40 -d $sink "$dir/tone.wav"; done) & done
"$build/bench/capture/switch_gap_bench" "$@"
