#!/usr/bin/env bash
# Hung calls against the next ones, twice: through the program's own
# dispatcher and command bodies in one process (net_flood_bench), and in the
# real program with its page under Xvfb, started with the soft open-file
# limit of a desktop (program-flood.mjs).
#
# Environment: TOVARIN_BUILD_DIR (default build/, a development build),
# TOVARIN_FLOOD_CALLS (default 1000), TOVARIN_FLOOD_SOFT_FILES (default 1024).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${TOVARIN_BUILD_DIR:-$PWD/build}"
calls="${TOVARIN_FLOOD_CALLS:-1000}"
echo "---- library: $calls hung service calls"
"$build/bench/net/net_flood_bench" --service "$calls" --sign-in 0
echo "---- the real program: $calls hung service calls"
tests/program/with-desktop.sh node bench/net/program-flood.mjs
