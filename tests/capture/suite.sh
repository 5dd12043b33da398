#!/usr/bin/env bash
# Capture against a real PulseAudio daemon of its own: null sinks for the
# speakers and for the microphone's signal, a remapped source as the
# microphone, speech from espeak-ng played with paplay.
set -euo pipefail
build=${TOVARIN_BUILD_DIR:-$PWD/build}
dir=$(mktemp -d)
trap 'kill $daemon 2>/dev/null; wait $daemon 2>/dev/null; rm -rf "$dir"' EXIT

export XDG_RUNTIME_DIR=$dir HOME=$dir PULSE_SERVER=unix:$dir/native
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false --system=false \
  --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
  --load="module-null-sink sink_name=speakers" \
  --load="module-null-sink sink_name=micsrc" \
  --load="module-remap-source source_name=mic master=micsrc.monitor source_properties=device.description=Test-Mic" \
  >"$dir/daemon.log" 2>&1 &
daemon=$!
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink speakers
pactl set-default-source mic

espeak-ng -w "$dir/speech.wav" "Good morning. This is the weekly planning meeting. Let us begin."
export SPEECH_WAV=$dir/speech.wav
"$build/tests/capture_pulse/capture_pulse_tests"
