#!/usr/bin/env bash
# Runs the capture CPU benchmark against a PulseAudio daemon of its own, with
# speech playing into both the speakers and the microphone's source.
set -euo pipefail
build=${TOVARIN_BUILD_DIR:-$PWD/build}
dir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$dir"' EXIT
export XDG_RUNTIME_DIR=$dir HOME=$dir PULSE_SERVER=unix:$dir/native
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false --system=false \
  --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
  --load="module-null-sink sink_name=speakers" --load="module-null-sink sink_name=micsrc" \
  --load="module-remap-source source_name=mic master=micsrc.monitor" >"$dir/daemon.log" 2>&1 &
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink speakers
pactl set-default-source mic
espeak-ng -w "$dir/speech.wav" "Good morning. This is the weekly planning meeting. Let us begin with the numbers."
for sink in speakers micsrc; do (while true; do paplay -d $sink "$dir/speech.wav"; sleep 0.5; done) & done
"$build/bench/capture/capture_cpu_bench" "$@"
