#!/usr/bin/env bash
# The recording road with real parts: a private PulseAudio daemon (null sinks,
# a non-monitor source behind one of them), speech played into both, the stub
# transcription service (started by the test program), and SIGKILLed
# recordings resumed by a new process.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${TOVARIN_BUILD_DIR:-$PWD/build}"
tests="$build/tests/recording/recording_road_itest"
[ -x "$tests" ] || { echo "recording suite: $tests is not built"; exit 1; }

work=$(mktemp -d)
source tests/support/pulse-daemon.sh
trap 'stop_pulse_daemon; rm -rf "$work" 2>/dev/null || true' EXIT
start_pulse_daemon "$work"

"$tests" --gtest_brief=1 "$@"
