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
pulse=""
cleanup() {
  if [ -n "$pulse" ]; then kill "$pulse" 2>/dev/null || true; wait "$pulse" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/run" "$work/home"
chmod 700 "$work/run"
cat >"$work/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/run/native
load-module module-null-sink sink_name=speakers
load-module module-null-sink sink_name=micsink
load-module module-remap-source source_name=mic master=micsink.monitor
set-default-sink speakers
set-default-source mic
PA
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PULSE_RUNTIME_PATH="$work/run" PULSE_STATE_PATH="$work/home"
export PULSE_SERVER="unix:$work/run/native"
# Root may run a per-user daemon when asked for one explicitly.
pulseaudio --daemonize=no --system=false -n -F "$work/default.pa" --exit-idle-time=-1 --use-pid-file=no \
  --disallow-exit --disable-shm=yes --log-target=file:"$work/pulse.log" &
pulse=$!
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "$pulse" 2>/dev/null || { echo "recording suite: pulseaudio did not start"; cat "$work/pulse.log"; exit 1; }
  sleep 0.1
done
pactl info >/dev/null

"$tests" --gtest_brief=1 "$@"
