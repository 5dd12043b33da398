#!/usr/bin/env bash
# CPU of the page's web process while a recording shows live captions and
# levels: the real program on the program suite's desktop and sound server
# (tests/program/with-desktop.sh), a conversation playing into the
# microphone and the output. TOVARIN_BENCH_SECONDS sets the measured window
# (default 60).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tests/program/with-desktop.sh node bench/program/recording-cpu.mjs "$@"
