# shellcheck shell=bash
# Sourced by the lifecycle suite and benchmark: the fixture program under
# Xvfb with openbox, a PulseAudio daemon with speech playing, and helpers to
# drive the fixture page and read what it reports. Expects $build and
# $fixture; `lifecycle_setup` starts everything and sets `work`.
#
# on_own_session_bus "$@" (first thing after sourcing): runs the calling
# script again under a session bus of its own, so that the single instance
# meets only the script's own programs.
on_own_session_bus() {
  if [ -z "${TOVARIN_LIFECYCLE_BUS:-}" ]; then
    exec env TOVARIN_LIFECYCLE_BUS=1 dbus-run-session -- "$0" "$@"
  fi
}

source tests/support/work.sh
source tests/support/pulse-daemon.sh
source tests/support/desktop.sh

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

log=""
app=""
start_fixture() {  # args...; sets $app and $log, waits for the page
  log="$work/fixture-$(now_ms).log"
  "$fixture" "$@" 2>"$log" &
  app=$!
  pids+=("$app")
  wait_report "ready" 60 || { fail "the fixture page never became ready"; cat "$log"; exit 1; }
}
wait_report() {  # text [seconds]: a report line beginning with text
  local limit=$(( ${2:-10} * 20 ))
  for _ in $(seq "$limit"); do
    grep -qF -- "[tovarin] fixture: $1" "$log" && return 0
    sleep 0.05
  done
  return 1
}
reports() { sed -n 's/^\[tovarin\] fixture: //p' "$log"; }
act() {  # json; prints the action's report
  local kind
  kind=$(sed -n 's/.*"do":"\([a-z]*\)".*/\1/p' <<<"$1")
  local before
  before=$(reports | grep -c "^$kind " || true)
  printf '%s' "$1" >"$work/action.tmp" && mv "$work/action.tmp" "$TOVARIN_FIXTURE_ACTIONS"
  for _ in $(seq 200); do
    if [ "$(reports | grep -c "^$kind " || true)" -gt "$before" ]; then
      reports | grep "^$kind " | tail -1
      return 0
    fi
    sleep 0.05
  done
  echo "no answer"
}
ended=""
ended_with() {  # pid seconds; sets $ended to the exit code, or "running"
  ended=running
  for _ in $(seq $(( $2 * 20 ))); do
    if ! kill -0 "$1" 2>/dev/null; then
      ended=0
      wait "$1" || ended=$?
      return
    fi
    sleep 0.05
  done
}
orb_window() { xdotool search --onlyvisible --name '^Tovarin$' 2>/dev/null | head -1; }
key_on_orb() {  # keys...
  local id
  id=$(orb_window)
  timeout 3 xdotool windowactivate --sync "$id" 2>/dev/null || timeout 3 xdotool windowfocus --sync "$id" || true
  # The window manager marks the window active before the X server moves the
  # input focus to it; a key sent in between goes to the window before.
  for _ in $(seq 100); do [ "$(xdotool getwindowfocus 2>/dev/null)" = "$id" ] && break; sleep 0.05; done
  xdotool key --clearmodifiers "$@"
}
meeting_state() {  # id: "status pending-wav-count"
  local folder="$meetings/$1"
  local status
  status=$(sed -n 's/.*"status": *"\([a-z]*\)".*/\1/p' "$folder/meta.json" 2>/dev/null)
  echo "${status:-none} $(find "$folder/pending" -name '*.wav' 2>/dev/null | wc -l)"
}
speech=""
start_speech() { tests/recording/conversation.sh loop >/dev/null 2>&1 & speech=$!; pids+=("$speech"); }
record_until_audio_waits() {  # id: starts a recording and waits for a pending WAV
  local answer
  answer=$(act "{\"do\":\"record\",\"meetingId\":\"$1\"}")
  [[ "$answer" == "record ok"* ]] || { fail "start_recording: $answer"; return 1; }
  for _ in $(seq 600); do
    [ "$(meeting_state "$1" | cut -d' ' -f2)" -gt 0 ] && return 0
    sleep 0.05
  done
  fail "no segment reached the pending folder"
  return 1
}

lifecycle_setup() {
  make_work
  start_pulse_daemon "$work/pulse"
  use_private_xdg
  export NO_AT_BRIDGE=1 TOVARIN_FIXTURE_ACTIONS="$work/action"
  mkdir -p "$XDG_DATA_HOME/applications"
  start_desktop "$work"
  identifier=$(sed -n 's/^TOVARIN_APP_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")
  meetings="$XDG_DATA_HOME/$identifier/meetings"
  start_speech
}
