# Sourced by suites and benchmarks that run real programs in a folder of
# their own.
#
# make_work: sets `work` to a new temporary folder and `pids` to an empty
# array (append every background process to it), and installs an EXIT trap
# that kills those processes, stops a daemon of tests/support/pulse-daemon.sh
# if one was started, waits for them all, calls `before_work_removed` if the
# caller defined it, and removes the folder.
#
# use_private_xdg [runtime]: HOME and the XDG data, cache and config folders
# inside $work; with "runtime" also XDG_RUNTIME_DIR (mode 0700).
#
# start_stub PORT WHO: the stub service on 127.0.0.1:PORT (0: an ephemeral
# port), logging to $work/stub.log; returns once it listens with `stub_port`
# set to its port, or prints "WHO: the stub service did not start on port
# PORT" with its log and exits.
make_work() {
  work=$(mktemp -d)
  pids=()
  work_shell=$BASHPID
  trap end_work EXIT
}

end_work() {
  # A command substitution that fails under errexit runs this trap in its own
  # subshell; only the shell that made the folder tears down.
  [ "$BASHPID" = "$work_shell" ] || return 0
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # The daemon is a child too: it must end before the wait for all of them.
  if declare -F stop_pulse_daemon >/dev/null; then stop_pulse_daemon; fi
  wait 2>/dev/null || true
  if declare -F before_work_removed >/dev/null; then before_work_removed; fi
  # Web processes of the program may still be writing their caches.
  rm -rf "$work" 2>/dev/null || { sleep 0.5; rm -rf "$work" 2>/dev/null || true; }
}

use_private_xdg() {
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME"
  if [ "${1:-}" = runtime ]; then
    export XDG_RUNTIME_DIR="$work/run"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
  fi
}

start_stub() {
  local port=$1 who=$2
  node tests/service/stub.mjs --port "$port" >"$work/stub.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q listening "$work/stub.log" && break; sleep 0.05; done
  grep -q listening "$work/stub.log" || { echo "$who: the stub service did not start on port $port"; cat "$work/stub.log"; exit 1; }
  stub_port=$(grep -o '"port":[0-9]*' "$work/stub.log" | head -1 | cut -d: -f2)
}

# toolkit_warnings FILE...: prints the GTK, GDK and GLib warnings and
# critical messages in the programs' logs (the toolkit's own log line format,
# "(program:pid): Domain-WARNING **: ..."), nothing when there are none.
toolkit_warnings() {
  grep -hE '^\([^)]*\): (Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|GdkPixbuf|Pango)-(WARNING|CRITICAL) \*\*' "$@" || true
}
