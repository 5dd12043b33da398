#!/usr/bin/env bash
# Capture against a real PulseAudio daemon of its own: null sinks for the
# speakers and for the microphone's signal, a remapped source as the
# microphone, speech from espeak-ng played with paplay.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TOVARIN_BUILD_DIR:-$PWD/build}
dir=$(mktemp -d)
source tests/support/pulse-daemon.sh
trap 'stop_pulse_daemon; rm -rf "$dir" 2>/dev/null || true' EXIT
start_pulse_daemon "$dir"

espeak-ng -w "$dir/speech.wav" "Good morning. This is the weekly planning meeting. Let us begin."
export SPEECH_WAV=$dir/speech.wav
"$build/tests/capture_pulse/capture_pulse_tests"
