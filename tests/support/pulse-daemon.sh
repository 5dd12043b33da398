# Sourced by suites and benchmarks that need a sound server of their own:
# start_pulse_daemon DIR starts a private PulseAudio daemon (also as root)
# with two null sinks, "speakers" (the default sink) and "micsink", and a
# non-monitor source "mic" (description "Test-Mic") behind micsink as the
# default source, since a monitor never counts as a microphone. It exports
# PULSE_SERVER and the daemon's folders, and sets PULSE_PID; stop_pulse_daemon
# ends it.
start_pulse_daemon() {
  local dir=$1
  mkdir -p "$dir/run" "$dir/home"
  chmod 700 "$dir/run"
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native
load-module module-null-sink sink_name=speakers
load-module module-null-sink sink_name=micsink
load-module module-remap-source source_name=mic master=micsink.monitor source_properties=device.description=Test-Mic
set-default-sink speakers
set-default-source mic
PA
  export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run" PULSE_STATE_PATH="$dir/home"
  export PULSE_SERVER="unix:$dir/run/native"
  # Root may run a per-user daemon when asked for one explicitly.
  pulseaudio --daemonize=no --system=false -n -F "$dir/default.pa" --exit-idle-time=-1 --use-pid-file=no \
    --disallow-exit --disable-shm=yes --log-target=file:"$dir/pulse.log" &
  PULSE_PID=$!
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    kill -0 "$PULSE_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "pulseaudio did not start:" >&2
  cat "$dir/pulse.log" >&2
  return 1
}

stop_pulse_daemon() {
  if [ -n "${PULSE_PID:-}" ]; then
    kill "$PULSE_PID" 2>/dev/null || true
    wait "$PULSE_PID" 2>/dev/null || true
  fi
}
